// The status pages of the console: the UPS measurement page with its bar
// meters and the information pages with their label lists.
#pragma once

namespace hx5console {}
