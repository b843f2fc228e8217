// Streams of the object runtime (ISequentialStream, IStream) with a memory
// stream, and the persistence interface of objects saved into streams
// (IPersist, IPersistStreamInit). Layouts follow the published slot orders.
#pragma once

#include "platform/ComBase.h"

struct STATSTG;

struct ISequentialStream : public IUnknown {
    virtual HRESULT Read(void *pv, ULONG cb, ULONG *pcbRead) = 0;
    virtual HRESULT Write(const void *pv, ULONG cb, ULONG *pcbWritten) = 0;
};

struct IStream : public ISequentialStream {
    virtual HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t *plibNewPosition) = 0;
    virtual HRESULT SetSize(uint64_t libNewSize) = 0;
    virtual HRESULT CopyTo(IStream *pstm, uint64_t cb, uint64_t *pcbRead, uint64_t *pcbWritten) = 0;
    virtual HRESULT Commit(uint32_t grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) = 0;
    virtual HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) = 0;
    virtual HRESULT Stat(STATSTG *pstatstg, uint32_t grfStatFlag) = 0;
    virtual HRESULT Clone(IStream **ppstm) = 0;
};

struct IPersist : public IUnknown {
    virtual HRESULT GetClassID(CLSID *pClassID) = 0;
};

struct IPersistStreamInit : public IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream *pStm) = 0;
    virtual HRESULT Save(IStream *pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(uint64_t *pCbSize) = 0;
    virtual HRESULT InitNew() = 0;
};

const uint32_t STREAM_SEEK_SET = 0;
const uint32_t STREAM_SEEK_CUR = 1;
const uint32_t STREAM_SEEK_END = 2;
const HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
const HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);

extern const IID IID_ISequentialStream;
extern const IID IID_IStream;
extern const IID IID_IPersist;
extern const IID IID_IPersistStreamInit;

// A growable stream in memory; this platform takes no existing memory block
// (hGlobal must be null).
HRESULT CreateStreamOnHGlobal(void *hGlobal, BOOL fDeleteOnRelease, IStream **ppstm);
