// The target that builds the test programs' shared precompiled header
// (tests/CMakeLists.txt) needs a source of its own; this is it.
