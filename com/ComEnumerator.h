// An enumerator over a snapshot of items taken when it is made (connection
// points of an object, or the connections of one point): Next hands out
// copies with a reference of their own, Skip and Reset move the position,
// Clone copies the snapshot and the position. Each item's reference is held
// while it is in the snapshot; the enumerator holds the object that made it.
#pragma once

#include <new>
#include <vector>

#include "platform/ComInterfaces.h"

// Holding and handing out one item: an interface pointer, or a CONNECTDATA
// whose pUnk is held.
template <typename T>
struct ComEnumItem {
    static IUnknown *unknownOf(T item) { return item; }
    static T copy(T item) {
        if (item) item->AddRef();
        return item;
    }
};
template <>
struct ComEnumItem<CONNECTDATA> {
    static IUnknown *unknownOf(const CONNECTDATA &item) { return item.pUnk; }
    static CONNECTDATA copy(const CONNECTDATA &item) {
        if (item.pUnk) item.pUnk->AddRef();
        return item;
    }
};

template <typename IEnum, typename T>
class ComEnumerator : public IEnum {
public:
    // Takes a reference to every item and to the owner.
    static HRESULT create(IUnknown *owner, const std::vector<T> &items, size_t position, const IID &iid,
                          IEnum **out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        ComEnumerator *e = new (std::nothrow) ComEnumerator(owner, iid);
        if (!e) return E_OUTOFMEMORY;
        e->m_items.reserve(items.size());
        for (const T &item : items) e->m_items.push_back(ComEnumItem<T>::copy(item));
        e->m_position = position;
        *out = e;
        return S_OK;
    }

    HRESULT QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != m_iid) return E_NOINTERFACE;
        *ppv = static_cast<IEnum *>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

    HRESULT Next(uint32_t count, T *out, uint32_t *fetched) override {
        if (fetched) *fetched = 0;
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        uint32_t n = 0;
        for (; n < count && m_position < m_items.size(); ++n, ++m_position)
            out[n] = ComEnumItem<T>::copy(m_items[m_position]);
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(uint32_t count) override {
        size_t left = m_items.size() - m_position;
        if (count > left) {
            m_position = m_items.size();
            return S_FALSE;
        }
        m_position += count;
        return S_OK;
    }
    HRESULT Reset() override {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum **out) override { return create(m_owner, m_items, m_position, m_iid, out); }

private:
    ComEnumerator(IUnknown *owner, const IID &iid) : m_owner(owner), m_iid(iid) {
        if (m_owner) m_owner->AddRef();
    }
    virtual ~ComEnumerator() {
        for (const T &item : m_items)
            if (IUnknown *u = ComEnumItem<T>::unknownOf(item)) u->Release();
        if (m_owner) m_owner->Release();
    }

    IUnknown *m_owner;
    IID m_iid;
    ULONG m_refs = 1;
    std::vector<T> m_items;
    size_t m_position = 0;
};
