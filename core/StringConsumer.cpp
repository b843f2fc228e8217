#include "core/StringConsumer.h"

StringConsumer::StringConsumer() {}

StringConsumer::~StringConsumer() {}
