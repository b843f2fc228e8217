// Interface base of the string-array object. It has no fields and one
// operation that does nothing.
#pragma once

class StringConsumer {
public:
    StringConsumer();
    virtual ~StringConsumer();

    virtual void consumerNoOp() {}
};
