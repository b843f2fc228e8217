// The callback through which a security-package login hands its tokens to
// the protocol code and gets the server's answers back.
#pragma once

class DataBuffer;
class LogBase;
class SocketParams;

class PackageExchange3 {
public:
    virtual ~PackageExchange3() {}
    // Sends `toSend` and puts the server's next token into `received`.
    virtual bool exchangePackage(DataBuffer & /*received*/, DataBuffer & /*toSend*/, void * /*opaque*/,
                                 SocketParams & /*sp*/, LogBase & /*log*/) {
        return false;
    }
    // Sends the last token; true only when the server accepted the login.
    virtual bool sendFinal(DataBuffer & /*lastToken*/, void * /*opaque*/, SocketParams & /*sp*/,
                           LogBase & /*log*/) {
        return false;
    }
};
