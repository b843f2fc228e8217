// A source of named terms (header fields and the like) that an expression
// evaluator can ask for by name.
#pragma once

class StringBuffer;

class ExpressionTermSource {
public:
    virtual ~ExpressionTermSource() {}
    // Appends the value of the named term to out; the base knows no terms.
    virtual void getTerm(const char * /*name*/, StringBuffer & /*out*/) {}
};
