// The program entry: the service's web application in the application's one
// window, over the platform's real objects (see HarmonovaProgram). It runs
// until the window is closed or the process gets SIGINT or SIGTERM.
#include "app/harmonova_program.h"

int main(int argc, char** argv) { return harmonova::HarmonovaProgram().run(argc, argv); }
