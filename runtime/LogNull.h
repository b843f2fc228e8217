// A log that discards everything: for callers that must pass a log but keep
// no record (destructors, clean-up paths).
#pragma once

#include "runtime/LogBase.h"

class LogNull : public LogBase {
public:
    LogNull();
    ~LogNull() override;
};
