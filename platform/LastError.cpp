/*
 * Remembers one error number per thread, turns such numbers into message text, and translates C
 * library errno values into the same numbering. Translating an errno does not store it, so a
 * caller that wants it remembered passes the result to setLastError itself. The texts come from a
 * fixed table and not from the host system, so a code missing from the table has no text.
 */
#include "platform/LastError.h"

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// Each thread has its own copy starting at 0, so a failure on one thread cannot overwrite the code
// another is about to read. Reading does not clear it; the value stays until the next setLastError
// on that thread.
thread_local uint32_t t_lastError = 0;

// The text is stored without the closing CR LF, which systemErrorText appends. The code is
// unsigned so that values such as 0x80090003 compare as written; a caller holding one in a signed
// type has to convert it.
struct ErrorText {
    uint32_t code;
    const char *text;
};

// The texts the Windows system gives for the codes this library meets.
const ErrorText kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {14, "Not enough memory resources are available to complete this operation."},
    {21, "The device is not ready."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10053, "An established connection was aborted by the software in your host machine."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10057,
     "A request to send or receive data was disallowed because the socket is not connected and (when "
     "sending on a datagram socket using a sendto call) no address was supplied."},
    {10060,
     "A connection attempt failed because the connected party did not properly respond after a period of "
     "time, or established connection failed because connected host has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10065, "A socket operation was attempted to an unreachable host."},
    {11001, "No such host is known."},
    {11002,
     "This is usually a temporary error during hostname resolution and means that the local server did "
     "not receive a response from an authoritative server."},
    {11004, "The requested name is valid, but no data of the requested type was found."},
    // Cryptographic providers, certificates and messages.
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {259, "No more data is available."},
    {0x80090003u, "Bad Key."},
    {0x80090005u, "Bad Data."},
    {0x80090006u, "Invalid Signature."},
    {0x80090008u, "Invalid algorithm specified."},
    {0x80090009u, "Invalid flags specified."},
    {0x8009000Bu, "Key not valid for use in specified state."},
    {0x8009000Du, "Key does not exist."},
    {0x8009000Fu, "Object already exists."},
    {0x80090015u, "Provider's public key is invalid."},
    {0x80090016u, "Keyset does not exist"},
    {0x80090017u, "Provider type not defined."},
    {0x80090019u, "The keyset is not defined."},
    {0x8009001Bu, "Provider type does not match registered value."},
    {0x80091004u, "Invalid cryptographic message type."},
    {0x80092004u, "Cannot find object or property."},
    {0x8009200Bu, "The certificate does not have a property that references a private key."},
    {0x8009200Cu, "Cannot find the certificate and private key to use for decryption."},
    {0x8009200Eu, "The signed cryptographic message does not have a signer for the specified signer index."},
    {0x80093100u, "ASN1 internal encode or decode error."},
    {0x8009310Bu, "ASN1 bad tag value met."},
};

}  // namespace

uint32_t lastError() {
    return t_lastError;
}

void setLastError(uint32_t code) {
    t_lastError = code;
}

// Scans the table from the top and stops at the first match, so a second entry for the same code
// would have no effect.
bool systemErrorText(uint32_t code, char *buf, uint32_t bufSize) {
    if (!buf || bufSize == 0) return false;
    for (const ErrorText &e : kTexts) {
        if (e.code != code) continue;
        size_t n = std::strlen(e.text);
        // One byte is set aside for the NUL, so text, CR and LF all stay below room. "Access is
        // denied." has 17 characters: with bufSize 20 everything fits exactly, with 19 the LF is
        // dropped, and with 10 the first 9 characters remain.
        size_t room = bufSize - 1;
        size_t take = n < room ? n : room;
        std::memcpy(buf, e.text, take);
        // The system's texts end with CR LF.
        size_t pos = take;
        if (pos < room) buf[pos++] = '\r';
        if (pos < room) buf[pos++] = '\n';
        buf[pos] = 0;
        return true;
    }
    return false;
}

uint32_t win32FromErrno(int err) {
    switch (err) {
        case 0:
            return kErrorSuccess;
        case ENOENT:
            return kErrorFileNotFound;
        // ENOTDIR means that a part of the path used as a folder is not one, hence path not found
        // rather than file not found.
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kErrorAccessDenied;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EBADF:
            return kErrorInvalidHandle;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        // A non-blocking flock reports a lock held elsewhere this way, which makes it a sharing
        // conflict. On Linux EAGAIN has the same value, so a separate case for it would not
        // compile.
        case EWOULDBLOCK:
            return kErrorSharingViolation;
        // Gives 183, not kErrorFileExists (80); a caller that needs 80 has to choose it itself.
        case EEXIST:
            return kErrorAlreadyExists;
        case EINVAL:
            return kErrorInvalidParameter;
        case ENOSPC:
            return kErrorDiskFull;
        case ENAMETOOLONG:
            return kErrorFilenameTooLong;
        case ENOTEMPTY:
            return kErrorDirNotEmpty;
        // A nonzero fallback keeps an unlisted errno from looking like success.
        default:
            return 1;  // "Incorrect function."
    }
}

}  // namespace plat
