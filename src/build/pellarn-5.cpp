// The constants of pellarn-5: its row of the table.
#include "build/build.hpp"

const Build ThisBuild = BuildNamed("pellarn-5");
