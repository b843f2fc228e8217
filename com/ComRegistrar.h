// Writes and removes the registration of an in-process server in
// HKEY_CLASSES_ROOT of the registry: the ProgID keys, the class key with its
// server, threading model and type library, and the type library's and
// interfaces' keys. Registering again gives the same content (the class key
// is removed with its subtree before it is written); unregistering leaves the
// CLSID key itself.
//
// A class's keys come from its registry script (a resource of the module) or
// from a table. A script names the root, then nested keys:
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {...} = s 'Description'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//               'Programmable'
//           }
//       }
//   }
//
// A key is a bare word or a quoted name, optionally with its default value
// (= s 'text'), then optionally a block of named values (val Name = s 'text')
// and subkeys. In quoted text '' stands for one quote, %MODULE% for the module
// path and %% for one percent sign. ForceRemove deletes the key with its
// subtree before it is written and on unregistration; NoRemove keeps the key
// on unregistration (what is below it is still removed); any other key is
// removed on unregistration once what is below it is gone, unless subkeys the
// script does not name remain. Only HKCR (HKEY_CLASSES_ROOT) and string
// values are known; anything else makes the script malformed, and a
// malformed script writes and removes nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/ComBase.h"

class ComRegistrar {
public:
    struct ClassScript {
        const CLSID *clsid;
        const char *description;
        const char *progIds[4];  // versioned, version-independent, short versioned, short independent
        bool insertable;         // the ProgID keys carry Insertable
        bool control;            // Control, Insertable, ToolboxBitmap32, MiscStatus, Version
        int toolboxBitmap;
    };
    struct InterfaceEntry {
        const IID *iid;
        const char *name;
        bool dispinterface;  // marshalled as IDispatch, not through its own vtable
    };

    // Runs a registry script in register or unregister mode: S_OK, the
    // failure of the first registry call (keys written before it stay), or
    // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for a malformed script.
    static HRESULT runScript(const std::string &script, const std::string &modulePath, bool registering);

    // HRESULT of the first failure (keys written before it stay).
    static HRESULT registerClass(const ClassScript &s, const std::string &modulePath, const GUID &libid);
    static HRESULT unregisterClass(const ClassScript &s);
    // The keys the system's registration of a type library writes: the
    // library's version key with its documentation, flags, help folder and
    // file for 64-bit Windows in its locale, and for every interface its name,
    // the automation marshaller as proxy and stub, and the library.
    static HRESULT registerTypeLib(const GUID &libid, const char *doc, LCID lcid,
                                   const std::string &modulePath,
                                   const std::vector<InterfaceEntry> &interfaces);
    static HRESULT unregisterTypeLib(const GUID &libid, const std::vector<InterfaceEntry> &interfaces);
    static bool isTypeLibRegistered(const GUID &libid);

    // Sets the default (or a named) string value of a key under
    // HKEY_CLASSES_ROOT, creating the key; 0 or a Win32 error code.
    static int32_t setString(const std::string &path, const char *name, const char *value);
    // Deletes the key and everything below it; absent keys are not an error.
    static int32_t deleteTree(const std::string &path);
};
