' The component from a script: connect, log in, select INBOX, fetch the
' first message (leaving it unread) and print its subject. A member that
' fails returns 0 or Nothing; the reason is in LastErrorText.
'   cscript //nologo first_mail.vbs HOST PORT USER PASSWORD
Option Explicit
Dim imap, email
Set imap = CreateObject("Velbrin.Imap")

Sub Fail(what)
    WScript.Echo what & " failed:" & vbCrLf & imap.LastErrorText
    WScript.Quit 1
End Sub

imap.Port = CLng(WScript.Arguments(1))
imap.PeekMode = 1
If imap.Connect(WScript.Arguments(0)) <> 1 Then Fail "Connect"
If imap.Login(WScript.Arguments(2), WScript.Arguments(3)) <> 1 Then Fail "Login"
If imap.SelectMailbox("INBOX") <> 1 Then Fail "SelectMailbox"
Set email = imap.FetchSingle(1, 0)
If email Is Nothing Then Fail "FetchSingle"
WScript.Echo "Subject: " & email.Subject
imap.Logout
imap.Disconnect
