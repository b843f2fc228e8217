// Stopping the process on a programming error that no input can reach (an
// object whose validity byte is wrong was never built, was destroyed or was
// overwritten). It is not an error result: nothing may go on after it.
#pragma once

[[noreturn]] void forceCrash(const char *what);
