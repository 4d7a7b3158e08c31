// The byte scrambler every program of the system shares: a reversible
// transform, applied in place, that keeps access codes and the model
// record's texts from being read as plain text in files and telegrams.
// Each output byte depends on the input byte and its position, so the
// transform must never change: files and peers carry its output.
#pragma once

#include <cstddef>

void ScrambleBytes(void* buffer, std::size_t length);
// The inverse: UnscrambleBytes(ScrambleBytes(x)) == x.
void UnscrambleBytes(void* buffer, std::size_t length);
