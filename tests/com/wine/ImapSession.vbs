' The IMAP component from VBScript: properties, errors, events through the
' test event bridge, and a session against the IMAP server on 127.0.0.1.
'   cscript //nologo ImapSession.vbs PORT MAILBOX
' The host stops silently on an unhandled error, so every step is checked
' here and the last line says "N passed, M failed". A statement that raises
' an error is skipped whole, so each check is worked out into ok first.
Option Explicit
On Error Resume Next
Dim passed, failed
passed = 0 : failed = 0

Sub Check(ok, what)
    If ok Then
        passed = passed + 1
        WScript.Echo "ok   " & what
    Else
        failed = failed + 1
        WScript.Echo "FAIL " & what & " (Err " & Hex(Err.Number) & " " & Err.Description & ")"
    End If
    Err.Clear
End Sub

Class Handler
    Public infos
    Public percents
    Private Sub Class_Initialize()
        infos = 0 : percents = 0
    End Sub
    Public Sub ProgressInfo(name, value)
        If name = "ImapCmdSent" Then infos = infos + 1
    End Sub
    Public Sub PercentDone(pct)
        percents = percents + 1
    End Sub
End Class

Const EventsIid = "{DE5E2006-B937-40AA-944E-8478D30329DB}"
Dim ok, port, box, imap, bridge, h, nonAscii, list, i, found, msgSet, email, r
port = CLng(WScript.Arguments(0))
box = WScript.Arguments(1)

Set imap = CreateObject("Velbrin.Imap")
ok = False : ok = Err.Number = 0 And IsObject(imap)
Check ok, "CreateObject(Velbrin.Imap)"
' The host names the object after its type information.
ok = False : ok = TypeName(imap) = "IVelbrinImap"
Check ok, "TypeName is IVelbrinImap (" & TypeName(imap) & ")"
Set msgSet = CreateObject("Velbrin.MessageSet")
ok = False : ok = TypeName(msgSet) = "IMessageSet"
Check ok, "TypeName of a message set is IMessageSet"
Set msgSet = Nothing
imap.Port = port
ok = False : ok = imap.Port = port
Check ok, "Port round trip"
' Chr follows the ANSI code page, 1252 here: u-umlaut, sharp s, euro sign.
' (This host's ChrW and AscW are stubs that raise errors.)
nonAscii = "gr" & Chr(252) & Chr(223) & " " & Chr(128)
imap.Domain = nonAscii
ok = False : ok = Len(nonAscii) = 6 And imap.Domain = nonAscii
Check ok, "non-ASCII string property round trip"
r = imap.NoSuchMember
ok = False : ok = Err.Number = 438
Check ok, "an unknown member raises error 438"

Set h = New Handler
Set bridge = CreateObject("VelbrinTest.EventBridge")
ok = False : ok = bridge.Connect(imap, h, EventsIid, "PercentDone,,ProgressInfo")
Check ok, "events connected through the bridge"

imap.Port = 1
ok = False : ok = imap.Connect("127.0.0.1") = 0
Check ok, "Connect to a closed port fails"
ok = False : ok = InStr(imap.LastErrorText, "WSAECONNREFUSED") > 0
Check ok, "the refusal is in LastErrorText"
imap.Port = port
ok = False : ok = imap.Connect("127.0.0.1") = 1
Check ok, "Connect"
ok = False : ok = imap.Login("alice", "secret1") = 1
Check ok, "Login"
ok = False : ok = h.infos > 0
Check ok, "ProgressInfo events reach the script"
ok = False : ok = imap.CreateMailbox(box) = 1
Check ok, "CreateMailbox"
r = imap.AppendMime(box, "From: a@example.test" & vbCrLf & "Subject: =?utf-8?B?R3LDvMOfZSDigqw=?=" & _
    vbCrLf & "Content-Type: text/plain; charset=utf-8" & vbCrLf & vbCrLf & "from VBScript" & vbCrLf)
ok = False : ok = r = 1
Check ok, "AppendMime"
ok = False : ok = imap.SelectMailbox(box) = 1
Check ok, "SelectMailbox"
Set list = imap.ListMailboxes("", "*")
found = False
For i = 0 To list.Count - 1
    If list.GetName(i) = box Then found = True
Next
ok = False : ok = found
Check ok, "ListMailboxes names the mailbox"
Set msgSet = imap.Search("ALL", 1)
ok = False : ok = msgSet.Count = 1
Check ok, "Search ALL finds one message"
Set email = imap.FetchSingle(1, 0)
ok = False : ok = email.Subject = "Gr" & Chr(252) & Chr(223) & "e " & Chr(128)
Check ok, "the fetched Subject is decoded"
ok = False : ok = InStr(imap.FetchSingleAsMime(1, 0), "from VBScript") > 0
Check ok, "FetchSingleAsMime gives the message"
bridge.Disconnect
r = h.infos
imap.Logout
ok = False : ok = h.infos = r
Check ok, "no events after Disconnect"
imap.Disconnect
ok = False : ok = imap.IsConnected = 0
Check ok, "disconnected"

WScript.Echo passed & " passed, " & failed & " failed"
