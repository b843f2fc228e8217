' After unregistration: the ProgIDs no longer lead to a class.
'   cscript //nologo Unregistered.vbs PROGID...
Option Explicit
On Error Resume Next
Dim passed, failed, i, o, number
passed = 0 : failed = 0
For i = 0 To WScript.Arguments.Count - 1
    Err.Clear
    Set o = Nothing
    Set o = CreateObject(WScript.Arguments(i))
    number = Err.Number
    If number <> 0 Then
        passed = passed + 1
        WScript.Echo "ok   " & WScript.Arguments(i) & " is gone (Err " & Hex(number) & ")"
    Else
        failed = failed + 1
        WScript.Echo "FAIL " & WScript.Arguments(i) & " still creates an object"
    End If
Next
WScript.Echo passed & " passed, " & failed & " failed"
