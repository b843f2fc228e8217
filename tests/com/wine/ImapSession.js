// The IMAP component from JScript: properties, errors caught by try/catch,
// events through the test event bridge, and a session against the IMAP
// server on 127.0.0.1.
//   cscript //nologo ImapSession.js PORT MAILBOX
// The host stops silently on an unhandled error, so every step is guarded and
// the last line says "N passed, M failed".
var passed = 0, failed = 0;
function check(ok, what) {
    if (ok) { passed++; WScript.Echo("ok   " + what); }
    else { failed++; WScript.Echo("FAIL " + what); }
}
function attempt(what, f) {
    try { check(f(), what); } catch (e) { check(false, what + " (error " + (e.number >>> 0).toString(16) + ")"); }
}

var port = parseInt(WScript.Arguments(0), 10), box = WScript.Arguments(1);
var imap = null, bridge = null, handler = { infos: 0, ProgressInfo: function (name, value) {
    if (name == "ImapCmdSent") handler.infos++;
} };
attempt("new ActiveXObject(Velbrin.Imap)", function () { imap = new ActiveXObject("Velbrin.Imap"); return imap != null; });
if (imap) {
    attempt("Port round trip", function () { imap.Port = port; return imap.Port == port; });
    var text = "gr\u00fc\u00df dich \u20ac";
    attempt("non-ASCII string property round trip", function () { imap.Domain = text; return imap.Domain == text; });
    attempt("an unknown member throws", function () {
        try { imap.NoSuchMethod(); return false; } catch (e) { return (e.number >>> 0) == 0x800A01B6; }
    });
    attempt("events connected through the bridge", function () {
        bridge = new ActiveXObject("VelbrinTest.EventBridge");
        return bridge.Connect(imap, handler, "{DE5E2006-B937-40AA-944E-8478D30329DB}", ",,ProgressInfo");
    });
    attempt("Connect", function () { return imap.Connect("127.0.0.1") == 1; });
    attempt("Login", function () { return imap.Login("alice", "secret1") == 1; });
    attempt("ProgressInfo events reach the script", function () { return handler.infos > 0; });
    attempt("CreateMailbox", function () { return imap.CreateMailbox(box) == 1; });
    attempt("AppendMime", function () {
        return imap.AppendMime(box, "From: a@example.test\r\nSubject: from JScript \u00e9\r\n" +
            "Content-Type: text/plain; charset=utf-8\r\n\r\nbody\r\n") == 1;
    });
    attempt("SelectMailbox", function () { return imap.SelectMailbox(box) == 1; });
    attempt("Search ALL finds one message", function () { return imap.Search("ALL", 1).Count == 1; });
    attempt("the fetched Subject keeps its 8-bit text", function () {
        return imap.FetchSingle(1, 0).Subject == "from JScript \u00e9";
    });
    attempt("a refused connection reports its reason", function () {
        imap.Disconnect(); imap.Port = 1;
        return imap.Connect("127.0.0.1") == 0 && imap.LastErrorText.indexOf("WSAECONNREFUSED") >= 0;
    });
    if (bridge) bridge.Disconnect();
}
WScript.Echo(passed + " passed, " + failed + " failed");
