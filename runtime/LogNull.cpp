#include "runtime/LogNull.h"

LogNull::LogNull() {}

LogNull::~LogNull() {}
