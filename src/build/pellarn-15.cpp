// The constants of pellarn-15: its row of the table.
#include "build/build.hpp"

const Build ThisBuild = BuildNamed("pellarn-15");
