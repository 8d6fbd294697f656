#include "studio/command/cli.h"

int main(int argc, char **argv) { return titlefx::studio::RunTitlefx(argc, argv); }
