#include "platform/ComStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

const IID IID_ISequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistStreamInit = {
    0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

namespace {

class MemoryStream : public IStream {
public:
    virtual ~MemoryStream() {}
    HRESULT QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream)
            return E_NOINTERFACE;
        *ppv = static_cast<IStream *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }
    HRESULT Read(void *pv, ULONG cb, ULONG *pcbRead) override {
        if (!pv) return E_POINTER;
        size_t n = m_pos < m_data.size() ? std::min<size_t>(cb, m_data.size() - m_pos) : 0;
        if (n) std::memcpy(pv, m_data.data() + m_pos, n);
        m_pos += n;
        if (pcbRead) *pcbRead = static_cast<ULONG>(n);
        return n == cb ? S_OK : S_FALSE;
    }
    HRESULT Write(const void *pv, ULONG cb, ULONG *pcbWritten) override {
        if (!pv && cb) return E_POINTER;
        if (m_pos + cb > m_data.size()) m_data.resize(m_pos + cb);
        if (cb) std::memcpy(m_data.data() + m_pos, pv, cb);
        m_pos += cb;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t *newPos) override {
        int64_t base = origin == STREAM_SEEK_SET   ? 0
                       : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(m_pos)
                       : origin == STREAM_SEEK_END ? static_cast<int64_t>(m_data.size())
                                                   : -1;
        if (base < 0 || base + move < 0) return STG_E_INVALIDFUNCTION;
        m_pos = static_cast<size_t>(base + move);
        if (newPos) *newPos = m_pos;
        return S_OK;
    }
    HRESULT SetSize(uint64_t size) override {
        m_data.resize(static_cast<size_t>(size));
        return S_OK;
    }
    HRESULT CopyTo(IStream *, uint64_t, uint64_t *, uint64_t *) override { return E_NOTIMPL; }
    HRESULT Commit(uint32_t) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG *, uint32_t) override { return E_NOTIMPL; }
    HRESULT Clone(IStream **ppstm) override {
        if (ppstm) *ppstm = nullptr;
        return E_NOTIMPL;
    }

private:
    ULONG m_refs = 1;
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(void *hGlobal, BOOL, IStream **ppstm) {
    if (!ppstm) return E_POINTER;
    *ppstm = nullptr;
    if (hGlobal) return E_INVALIDARG;
    MemoryStream *s = new (std::nothrow) MemoryStream();
    if (!s) return E_OUTOFMEMORY;
    *ppstm = s;
    return S_OK;
}
