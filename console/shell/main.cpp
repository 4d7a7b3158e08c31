/*
 * Hands the process arguments to CHXQConsoleApp::Run and returns its result.
 */
#include "console/shell/console_app.h"

int main(int argc, char** argv) { return hx5console::CHXQConsoleApp::Run(argc, argv); }
