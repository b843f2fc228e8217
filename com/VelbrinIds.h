// The identifiers of the component: its type library, its three classes, its
// own interfaces and event interface, and those of the sibling components it
// creates or takes in (the siblings' ids are theirs, shared here by both sides).
#pragma once

#include "platform/ComBase.h"

extern const GUID LIBID_VELBRINIMAPLib;
extern const GUID CLSID_VelbrinImap;
extern const GUID CLSID_mailboxes;
extern const GUID CLSID_messageSet;
extern const GUID IID_IVelbrinImap;
extern const GUID IID_IMailboxes;
extern const GUID IID_IMessageSet;
extern const GUID DIID__IVelbrinImapEvents;
extern const GUID CLSID_VelbrinEmail2;
extern const GUID CLSID_VelbrinEmailBundle2;
extern const GUID CLSID_VelbrinCert;
extern const GUID CLSID_VlStringArray;
extern const GUID CLSID_VelbrinPrivateKey;
extern const GUID CLSID_VelbrinCsp;
extern const GUID CLSID_VelbrinSshKey;
extern const GUID IID_IVelbrinEmail2;
extern const GUID IID_IVelbrinEmailBundle2;
extern const GUID IID_IVlStringArray;
extern const GUID IID_IVelbrinCert;
extern const GUID IID_IPrivateKey;
extern const GUID IID_IVelbrinCSP;
extern const GUID IID_IVelbrinSshKey;
extern const GUID IID_IPublicKey;
extern const GUID IID_IVlDateTime;
extern const GUID IID_IVelbrinMime;
