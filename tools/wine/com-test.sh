#!/usr/bin/env bash
# The COM leg of the Windows build: registers the in-process servers with
# regsvr32 in a throwaway Wine prefix, drives the IMAP component from a C++
# client and from VBScript and JScript under the system's script host against
# a private Dovecot on 127.0.0.1 (started here on the Linux side), checks with
# Python's imaplib what the server then holds, embeds both controls in a
# container, in a window of their own and windowless (with the prefix's null
# graphics driver: windows without a display), unregisters and checks that the ProgIDs are gone. Every leg must end with "N passed, 0 failed".
#   bash tools/wine/com-test.sh [build-dir]    (default: $VELBRIN_WIN_BUILD or build-win)
set -uo pipefail
cd "$(dirname "$0")/../.."
src=$(pwd)
build=${1:-${VELBRIN_WIN_BUILD:-build-win}}

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=tools/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
        -DVELBRIN_BENCH=OFF >/dev/null || exit 1
fi
cmake --build "$build" -j "$(nproc)" --target velbrinimap velbrinsiblings velbrin_com_client \
    velbrin_com_container velbrin_event_bridge >/dev/null || { echo "com-test: build failed"; exit 1; }

work=$(mktemp -d /tmp/velbrin-com-XXXXXX)
# Dovecot's users must be able to walk to its folder.
chmod 755 "$work"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=C.UTF-8
unset DISPLAY
dovecot_dir=$work/dovecot
cleanup() {
    [ -f "$dovecot_dir/port" ] && bash tests/peers/dovecot.sh stop "$dovecot_dir" >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
result() {  # result OK NAME [DETAIL]
    if [ "$1" = 1 ]; then
        passed=$((passed + 1))
        echo "LEG PASS $2${3:+ ($3)}"
    else
        failed=$((failed + 1))
        echo "LEG FAIL $2${3:+ ($3)}"
    fi
}
# leg NAME COMMAND...: passes when the command exits 0 and its last summary
# line says "N passed, 0 failed" (the script host reports no errors of its own).
leg() {
    local name=$1 out rc last
    shift
    # The program's own exit code: a crash after its summary line fails the leg.
    "$@" >"$work/$name.out" 2>"$work/$name.err"
    rc=$?
    out=$(tr -d '\r' <"$work/$name.out")
    last=$(printf '%s\n' "$out" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -1)
    if [ $rc -eq 0 ] && [[ "$last" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]; then
        result 1 "$name" "$last"
    else
        result 0 "$name" "rc=$rc last='$last'"
        printf '%s\n' "$out" | sed 's/^/    /'
    fi
}

# The servers and test programs, in a folder of their own.
bin=$work/bin
mkdir -p "$bin"
for f in velbrinimap.dll velbrinsiblings.dll velbrin_event_bridge.dll velbrin_com_client.exe \
    velbrin_com_container.exe; do
    cp "$build/$f" "$bin/" || exit 1
done
for f in ImapSession.vbs ImapSession.js Unregistered.vbs; do cp "tests/com/wine/$f" "$bin/"; done
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

# The entry points are exported undecorated.
for dll in velbrinimap velbrinsiblings; do
    exports=$(x86_64-w64-mingw32-objdump -p "$bin/$dll.dll" | grep -cE '\] Dll(GetClassObject|CanUnloadNow|RegisterServer|UnregisterServer)$')
    result $([ "$exports" = 4 ] && echo 1 || echo 0) "$dll exports" "$exports of 4 entry points"
done

wineboot -i >/dev/null 2>&1
wineserver -w
# Windows and device contexts without a display, for the container leg.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1

bash tests/peers/dovecot.sh start "$dovecot_dir" >"$work/dovecot.log" 2>&1
port=$(cat "$dovecot_dir/port" 2>/dev/null)
if [ -z "$port" ]; then
    echo "com-test: dovecot did not start"
    cat "$work/dovecot.log"
    exit 1
fi

for dll in velbrinimap velbrinsiblings velbrin_event_bridge; do
    wine regsvr32 /s "$(winpath "$bin/$dll.dll")" >/dev/null 2>&1
    rc=$?
    result $([ $rc -eq 0 ] && echo 1 || echo 0) "regsvr32 $dll" "rc=$rc"
done
# Registering again writes the same keys.
classkey='HKCR\CLSID\{F89911B7-0613-41A5-A7D3-BD8DD983467B}'
first=$(wine reg query "$classkey" /s 2>/dev/null | tr -d '\r')
wine regsvr32 /s "$(winpath "$bin/velbrinimap.dll")" >/dev/null 2>&1
again=$(wine reg query "$classkey" /s 2>/dev/null | tr -d '\r')
result $([ -n "$first" ] && [ "$first" = "$again" ] && echo 1 || echo 0) "registering twice equals once" \
    "$(printf '%s\n' "$first" | grep -c REG_SZ) values"
# What the registry scripts (resources REGISTRY 101 to 103) wrote, key by key
# and value by value, against the registration's table: ProgIDs with CLSID,
# Insertable and CurVer, and the class key with its server, type library and,
# for the two controls, the control keys.
dllpath=$(winpath "$bin/velbrinimap.dll")
dump() {  # dump KEY...: "path|name|value" lines of the keys and their subkeys
    for k in "$@"; do wine reg query "HKCR\\$k" /s 2>/dev/null; done | tr -d '\r' | awk '
        /^HKEY_CLASSES_ROOT\\/ { key = substr($0, 19); print key "||"; next }
        /^    / { sub(/^    /, ""); n = split($0, f, "    "); v = (n >= 3) ? f[3] : ""; print key "|" f[1] "|" v }' |
        grep -v -e '|(Default)|$' -e '|(Default)|(value not set)$' | sort
}
entry() {  # entry KEY [VALUE]: the key's line and, with a value, its default value's line
    printf '%s||\n' "$1"
    [ $# -lt 2 ] || printf '%s|(Default)|%s\n' "$1" "$2"
}
expect_class() {  # CLSID DESCRIPTION PROGID1 PROGID2 PROGID3 PROGID4 CONTROL BITMAP
    local c=$1 d=$2 v1=$3 i1=$4 v2=$5 i2=$6 ctl=$7 bmp=$8 p k
    for p in "$v1" "$v2"; do
        entry "$p" "$d"
        entry "$p\\CLSID" "$c"
        [ "$ctl" = 1 ] && entry "$p\\Insertable"
    done
    for p in "$i1:$v1" "$i2:$v2"; do
        entry "${p%%:*}" "$d"
        entry "${p%%:*}\\CLSID" "$c"
        entry "${p%%:*}\\CurVer" "${p#*:}"
    done
    k="CLSID\\$c"
    entry "$k" "$d"
    entry "$k\\ProgID" "$v1"
    entry "$k\\VersionIndependentProgID" "$i1"
    entry "$k\\Programmable"
    entry "$k\\InprocServer32" "$dllpath"
    printf '%s\\InprocServer32|ThreadingModel|Apartment\n' "$k"
    entry "$k\\TypeLib" "$libid"
    if [ "$ctl" = 1 ]; then
        entry "$k\\Control"
        entry "$k\\Insertable"
        entry "$k\\ToolboxBitmap32" "$dllpath, $bmp"
        entry "$k\\MiscStatus" 0
        entry "$k\\MiscStatus\\1" 132497
        entry "$k\\Version" 1.0
    fi
}
libid='{A3D7C74E-3B4D-474C-96B9-37DC6D15FE65}'
classes=('{F89911B7-0613-41A5-A7D3-BD8DD983467B}|Velbrin Imap|VelbrinImap.VelbrinImap.1|VelbrinImap.VelbrinImap|Velbrin.Imap.1|Velbrin.Imap|1|216'
    '{D785F5CA-030C-42DD-BC06-AC8E5283899B}|Mailboxes Class|VelbrinImap.Mailboxes.1|VelbrinImap.Mailboxes|Velbrin.Mailboxes.1|Velbrin.Mailboxes|0|0'
    '{A1652074-4B31-45A3-A105-97C10E650E3A}|MessageSet Class|VelbrinImap.MessageSet.1|VelbrinImap.MessageSet|Velbrin.MessageSet.1|Velbrin.MessageSet|1|215')
script_keys=()
expected=""
for c in "${classes[@]}"; do
    IFS='|' read -r -a f <<<"$c"
    script_keys+=("${f[2]}" "${f[3]}" "${f[4]}" "${f[5]}" "CLSID\\${f[0]}")
    expected+=$(expect_class "${f[@]}")$'\n'
done
expected=$(printf '%s' "$expected" | sort)
got=$(dump "${script_keys[@]}")
result $([ "${got,,}" = "${expected,,}" ] && echo 1 || echo 0) "the registry scripts write the table's keys" \
    "$(printf '%s\n' "$got" | wc -l) lines"
[ "${got,,}" = "${expected,,}" ] || diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") | sed 's/^/    /'
# The class is registered with the file it was loaded from.
inproc=$(wine reg query 'HKCR\CLSID\{F89911B7-0613-41A5-A7D3-BD8DD983467B}\InprocServer32' /ve 2>/dev/null |
    tr -d '\r' | sed -n 's/.*REG_SZ *//p')
want=$(winpath "$bin/velbrinimap.dll")
result $([ "${inproc,,}" = "${want,,}" ] && echo 1 || echo 0) "InprocServer32 is the DLL's path" "$inproc"

# What the registration of the type library wrote: the library's file, and the
# automation marshaller for the dual interfaces, the event dispinterface and a
# sibling interface the library declares.
regval() {  # regval KEY: the key's default value
    wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'
}
# The library is registered under its locale 0x0409, not language-neutral.
tlbfile=$(regval "HKCR\\TypeLib\\$libid\\1.0\\409\\win64")
result $([[ "${tlbfile,,}" == *"${want,,}" ]] && echo 1 || echo 0) "the type library is registered with the DLL" "$tlbfile"
wine reg query "HKCR\\TypeLib\\$libid\\1.0\\0" >/dev/null 2>&1
result $([ $? -ne 0 ] && echo 1 || echo 0) "the type library has no language-neutral key"
for spec in 'A5200320-8A4B-4FA7-936B-2E9C3766AFEE 00020424 IVelbrinImap' \
    'DAC288C9-6D90-479F-AF24-94813AD369AD 00020424 IMessageSet' \
    'DE5E2006-B937-40AA-944E-8478D30329DB 00020420 _IVelbrinImapEvents' \
    'A041E93B-7039-4110-860C-C6F2D6847681 00020424 IVelbrinEmail2'; do
    set -- $spec
    ps=$(regval "HKCR\\Interface\\{$1}\\ProxyStubClsid32")
    tl=$(regval "HKCR\\Interface\\{$1}\\TypeLib")
    ok=$([ "$ps" = "{$2-0000-0000-C000-000000000046}" ] && [ "$tl" = "$libid" ] && echo 1 || echo 0)
    result $ok "$3 is marshalled by the type library" "$ps $tl"
done

stamp=$$$(date +%s)
leg client wine "$bin/velbrin_com_client.exe" "$port" "ComClient$stamp"
leg container wine "$bin/velbrin_com_container.exe"
leg vbscript wine cscript //nologo "$(winpath "$bin/ImapSession.vbs")" "$port" "ComVbs$stamp"
leg jscript wine cscript //nologo "$(winpath "$bin/ImapSession.js")" "$port" "ComJs$stamp"
# The README's script, run as a user would run it: it prints the subject of
# the first message of the seeded INBOX.
cp tools/demo/first_mail.vbs "$bin/"
readme_out=$(wine cscript //nologo "$(winpath "$bin/first_mail.vbs")" 127.0.0.1 "$port" alice secret1 2>&1 |
    tr -d '\r')
result $(printf '%s\n' "$readme_out" | grep -qx 'Subject: Plain hello' && echo 1 || echo 0) \
    "README script first_mail.vbs" "$(printf '%s' "$readme_out" | head -3 | tr '\n' ' ')"

# What the sessions appended, as the server holds it.
oracle=$(python3 - "$port" "ComClient$stamp" "ComVbs$stamp" "ComJs$stamp" <<'PYEOF'
import email.header, imaplib, sys
port, boxes = int(sys.argv[1]), sys.argv[2:]
want = {boxes[0]: "Gr\u00fc\u00dfe \u20ac", boxes[1]: "Gr\u00fc\u00dfe \u20ac", boxes[2]: "from JScript \u00e9"}
m = imaplib.IMAP4("127.0.0.1", port)
m.login("alice", "secret1")
ok = 0
for box in boxes:
    typ, data = m.select(box, readonly=True)
    if typ != "OK" or data[0] != b"1":
        print("FAIL %s holds %r" % (box, data)); continue
    typ, data = m.fetch("1", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    raw = data[0][1].decode("utf-8").split(":", 1)[1].strip()
    subject = str(email.header.make_header(email.header.decode_header(raw)))
    if subject == want[box]:
        ok += 1
    else:
        print("FAIL %s subject %r" % (box, subject))
m.logout()
print("%d passed, %d failed" % (ok, len(boxes) - ok))
PYEOF
)
printf '%s\n' "$oracle" | grep -v '^[0-9]* passed' | sed 's/^/    /'
[[ "$oracle" == *"3 passed, 0 failed" ]] && result 1 "imaplib sees the appended messages" || result 0 "imaplib sees the appended messages" "$oracle"

for dll in velbrinimap velbrinsiblings velbrin_event_bridge; do
    wine regsvr32 /s /u "$(winpath "$bin/$dll.dll")" >/dev/null 2>&1
    rc=$?
    result $([ $rc -eq 0 ] && echo 1 || echo 0) "regsvr32 /u $dll" "rc=$rc"
done
# Unregistering through the scripts leaves none of their keys, and the CLSID key itself.
left=$(dump "${script_keys[@]}")
result $([ -z "$left" ] && echo 1 || echo 0) "unregistering removes every key the scripts wrote" \
    "$(printf '%s' "$left" | head -3 | tr '\n' ' ')"
wine reg query 'HKCR\CLSID' >/dev/null 2>&1
result $([ $? -eq 0 ] && echo 1 || echo 0) "the CLSID key itself stays"
leg unregistered wine cscript //nologo "$(winpath "$bin/Unregistered.vbs")" Velbrin.Imap VelbrinImap.VelbrinImap \
    Velbrin.Mailboxes Velbrin.MessageSet Velbrin.Email2 VelbrinTest.EventBridge
for key in 'HKCR\Velbrin.Imap' "$classkey" "HKCR\\TypeLib\\$libid" \
    'HKCR\Interface\{A5200320-8A4B-4FA7-936B-2E9C3766AFEE}'; do
    if wine reg query "$key" >/dev/null 2>&1; then result 0 "$key removed"; else result 1 "$key removed"; fi
done

echo "com-test: $passed passed, $failed failed"
[ $failed -eq 0 ]
