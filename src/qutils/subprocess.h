// Running an external program with an argument list, a fixed environment and a time limit.
#pragma once
