// The constants of pellarn-1: its row of the table.
#include "build/build.hpp"

const Build ThisBuild = BuildNamed("pellarn-1");
