#!/usr/bin/perl
# Generates com/VelbrinImap.idl, the type library VELBRINIMAPLib 1.0 of the
# IMAP component, from the member lists that also declare the C++ interfaces
# and build their dispatch tables (com/*.def) and from the identifiers in
# com/VelbrinIds.cpp, so that the type library, the vtables and the dispatch
# tables name the same members with the same DISPIDs in the same slots.
#
# List entries and what they become:
#   VL_METHOD(Name, id, (params..., T *out))   [id] HRESULT Name([in] ..., [out, retval] T *out)
#   VL_METHOD0(Name, id, (params...))          [id] HRESULT Name([in] ...)
#   VL_PROPGET(Name, id, T)                    [propget, id] HRESULT Name([out, retval] T *pVal)
#   VL_PROPGET_AS(Name, id, T, p)              [propget, id] HRESULT Name([out, retval] T *p)
#   VL_PROPPUT(Name, id, T)                    [propput, id] HRESULT Name([in] T newVal)
#   VL_FILLER(slot)                            a hidden, restricted member that keeps vtable slot
#                                              `slot` of a sibling interface the component never calls
# The library is built for the locale 0x0409 and registers under it ("409").
# The type descriptions come in this order: the event dispinterface, the
# VelbrinImap coclass, the dual interfaces (own first, then the siblings'),
# and the mailboxes and messageSet coclasses.
#
# The Wine IDL compiler of Debian 12 mis-writes two entries when a
# dispinterface comes before another interface in the library, as the event
# interface does here: the last byte of the library's own GUID, and the second
# import of IDispatch from stdole2, which it leaves without its GUID (so the
# system's marshaller cannot find the dual interfaces' base). --fix-tlb mends
# both in the compiled library, in place: the GUID table entry whose type
# reference is -2 (the library's), and every import entry without a GUID,
# which is pointed at IDispatch's entry. It also puts the type descriptions
# in the library's documented order, which the compiler does not keep.
#
# Usage: perl tools/gen_com_idl.pl [source-dir] > com/VelbrinImap.idl
#        perl tools/gen_com_idl.pl --fix-tlb FILE.tlb [source-dir]
use strict;
use warnings;

my $fix_tlb;
if (@ARGV && $ARGV[0] eq '--fix-tlb') {
    shift @ARGV;
    $fix_tlb = shift @ARGV or die "gen_com_idl: --fix-tlb needs a file\n";
}
my $src = @ARGV ? $ARGV[0] : '.';

# The dual interfaces in type-library order: name, documentation string.
my @interfaces = (
    ['IVelbrinImap',         'IVelbrinImap Interface'],
    ['IMailboxes',           'IMailboxes Interface'],
    ['IMessageSet',          'IMessageSet Interface'],
    ['IVelbrinEmail2',       'IVelbrinEmail2 Interface'],
    ['IVelbrinCert',         'IVelbrinCert Interface'],
    ['IPublicKey',           'IPublicKey Interface'],
    ['IPrivateKey',          'IPrivateKey Interface'],
    ['IVlDateTime',          'IVlDateTime Interface'],
    ['IVelbrinCSP',          'IVelbrinCSP Interface'],
    ['IVlStringArray',       'IVlStringArray Interface'],
    ['IVelbrinMime',         'IVelbrinMime Interface'],
    ['IVelbrinEmailBundle2', 'IVelbrinEmailBundle Interface'],
    ['IVelbrinSshKey',       'IVelbrinSshKey Interface'],
);
# Vtable slot of the first member (after IUnknown's three and IDispatch's four)
# and the DISPID base of the fillers, far above every real member's.
my $first_slot = 7;
my $filler_dispid = 0x10000;

sub slurp {
    my ($path) = @_;
    open(my $fh, '<', $path) or die "gen_com_idl: $path: $!\n";
    binmode $fh;
    local $/;
    my $text = <$fh>;
    close $fh;
    return $text;
}

# GUIDs of VelbrinIds.cpp in registry form, by name.
my %guid;
{
    my $ids = slurp("$src/com/VelbrinIds.cpp");
    while ($ids =~ /const\s+GUID\s+(\w+)\s*=\s*\{\s*0x(\w+),\s*0x(\w+),\s*0x(\w+),\s*\{([^}]*)\}\s*\}/g) {
        my ($name, $d1, $d2, $d3, $rest) = ($1, $2, $3, $4, $5);
        my @b = map { s/^\s*0x//r } split /,/, $rest;
        die "gen_com_idl: $name has " . scalar(@b) . " trailing bytes\n" unless @b == 8;
        $guid{$name} = uc(sprintf('%08s-%04s-%04s-%s%s-%s', $d1, $d2, $d3, @b[0, 1], join('', @b[2 .. 7])));
        $guid{$name} =~ tr/ /0/;
    }
}
sub guid_of {
    my ($name) = @_;
    die "gen_com_idl: no GUID $name in com/VelbrinIds.cpp\n" unless exists $guid{$name};
    return $guid{$name};
}

if (defined $fix_tlb) {
    my @g = split /-/, guid_of('LIBID_VELBRINIMAPLib');
    my $bytes = pack('VvvH4H12', hex $g[0], hex $g[1], hex $g[2], $g[3], $g[4]);
    my $tlb = slurp($fix_tlb);
    die "gen_com_idl: $fix_tlb is not a type library\n" unless substr($tlb, 0, 4) eq 'MSFT';
    my $head = quotemeta(substr($bytes, 0, 15));
    my $n = ($tlb =~ s/$head.(\xFE\xFF\xFF\xFF)/$bytes$1/gs);
    die "gen_com_idl: $fix_tlb: the library's GUID entry is missing\n" unless $n == 1;
    # The segment directory follows the 0x54-byte header, the help-DLL name
    # offset when flag 0x100 is set, and one offset per type description.
    my ($varflags, $ntypes) = unpack('x20V x8V', $tlb);
    my $dir = 0x54 + (($varflags & 0x100) ? 4 : 0) + 4 * $ntypes;
    my ($impinfo, $implen) = unpack('VV', substr($tlb, $dir + 16, 8));
    my ($guidtab, $guidlen) = unpack('VV', substr($tlb, $dir + 5 * 16, 8));
    my $dispatch = pack('VvvH4H12', 0x00020400, 0, 0, 'C000', '000000000046');
    my $at;
    for (my $k = 0; $k < $guidlen; $k += 24) {
        $at = $k, last if substr($tlb, $guidtab + $k, 16) eq $dispatch;
    }
    for (my $k = 0; $k < $implen; $k += 12) {
        my ($flags, $file, $guid) = unpack('VVl', substr($tlb, $impinfo + $k, 12));
        next unless $guid == -1 && ($flags & 0x01000000);
        die "gen_com_idl: $fix_tlb: an import without a GUID, and no IDispatch entry\n" unless defined $at;
        substr($tlb, $impinfo + $k + 8, 4) = pack('V', $at);
    }

    # The type descriptions in their order here: the compiler numbers the
    # interfaces a member uses at that member. A description is a 0x64-byte
    # record of the type-information segment, and a reference to it (a type
    # reference) is its record's offset there. The records are put in order,
    # and every reference is moved with its record: those of the user-defined
    # type descriptions, of the implemented-interface table, of the GUID and
    # name tables, and the base-interface references of the interfaces.
    my $seg = sub { unpack('VV', substr($tlb, $dir + 16 * $_[0], 8)) };
    my ($tiTab) = $seg->(0);
    my ($refTab, $refLen) = $seg->(3);
    my ($nameTab, $nameLen) = $seg->(7);
    my ($descTab, $descLen) = $seg->(9);
    my %nameAt;
    for (my $k = 0; $k < $nameLen;) {
        my ($href, $next, $len) = unpack('llV', substr($tlb, $nameTab + $k, 12));
        $nameAt{$k} = substr($tlb, $nameTab + $k + 12, $len & 0xFF);
        $k += 12 + ((($len & 0xFF) + 3) & ~3);
    }
    my @want = ('_IVelbrinImapEvents', 'VelbrinImap', (map { $_->[0] } @interfaces), 'mailboxes', 'messageSet');
    die "gen_com_idl: $fix_tlb holds $ntypes type descriptions\n" unless $ntypes == @want;
    my %place = map { $want[$_] => $_ } 0 .. $#want;
    my (@records, @newIndex);
    for my $i (0 .. $ntypes - 1) {
        my $rec = substr($tlb, $tiTab + 0x64 * $i, 0x64);
        my $name = $nameAt{unpack('x52V', $rec)} // '';
        die "gen_com_idl: $fix_tlb: unexpected type description '$name'\n" unless exists $place{$name};
        $newIndex[$i] = $place{$name};
        $records[$place{$name}] = $rec;
    }
    my $move = sub {    # the reference at $pos (signed 32 bits), when it is one of a record
        my ($pos) = @_;
        my $h = unpack('l', substr($tlb, $pos, 4));
        return if $h < 0 || $h % 0x64 || $h / 0x64 >= $ntypes;
        substr($tlb, $pos, 4) = pack('V', 0x64 * $newIndex[$h / 0x64]);
    };
    for my $i (0 .. $ntypes - 1) {
        substr($tlb, $tiTab + 0x64 * $i, 0x64) = $records[$i];
        my $kind = unpack('V', $records[$i]) & 0xF;
        $move->($tiTab + 0x64 * $i + 0x54) if $kind == 3 || $kind == 4;    # interface, dispinterface
    }
    for (my $k = 0; $k < $descLen; $k += 8) {
        $move->($descTab + $k + 4) if (unpack('v', substr($tlb, $descTab + $k, 2)) & 0xFFF) == 29;    # VT_USERDEFINED
    }
    for (my $k = 0; $k < $refLen; $k += 16) { $move->($refTab + $k) }
    for (my $k = 0; $k < $guidlen; $k += 24) { $move->($guidtab + $k + 16) }
    $move->($nameTab + $_) for keys %nameAt;
    open(my $fh, '>', $fix_tlb) or die "gen_com_idl: $fix_tlb: $!\n";
    binmode $fh;
    print $fh $tlb;
    close $fh;
    exit 0;
}

# The IDL type of a C++ parameter type of the lists.
my %scalar = (LONG => 'long', BSTR => 'BSTR', DATE => 'DATE', VARIANT => 'VARIANT');
sub idl_type {
    my ($type) = @_;
    $type =~ s/\s+//g;
    my ($base, $stars) = $type =~ /^(\w+)(\**)$/ or die "gen_com_idl: cannot read type '$type'\n";
    my $idl = $scalar{$base} // $base;
    die "gen_com_idl: unknown type '$base'\n" unless exists $scalar{$base} || $base =~ /^I\w+$/;
    return $idl . ($stars eq '' ? '' : ' ' . $stars);
}
sub param {
    my ($text, $dir) = @_;
    $text =~ s/^\s+|\s+$//g;
    my ($type, $name) = $text =~ /^(.*?)\s*\b(\w+)$/ or die "gen_com_idl: cannot read parameter '$text'\n";
    return "[$dir] " . idl_type($type) . " $name";
}

# The members of a list file, in vtable order.
sub members {
    my ($iface) = @_;
    my $text = slurp("$src/com/$iface.def");
    my @out;
    my $slot = $first_slot;
    while ($text =~ /\b(VL_\w+)\(/g) {
        my ($macro, $start) = ($1, pos($text));
        my ($depth, $i) = (1, $start);
        while ($depth > 0) {
            die "gen_com_idl: $iface: unbalanced $macro\n" if $i >= length $text;
            my $c = substr($text, $i++, 1);
            $depth++ if $c eq '(';
            $depth-- if $c eq ')';
        }
        my $args = substr($text, $start, $i - $start - 1);
        pos($text) = $i;
        $args =~ s/\s+/ /g;
        if ($macro eq 'VL_FILLER') {
            $args =~ /^\s*(\d+)\s*$/ or die "gen_com_idl: $iface: bad filler '$args'\n";
            die "gen_com_idl: $iface: filler $1 at slot $slot\n" unless $1 == $slot;
            push @out, sprintf('[id(0x%X), hidden, restricted] HRESULT vlReserved%d()', $filler_dispid + $1, $1);
        } elsif ($macro eq 'VL_PROPGET_AS') {
            my ($name, $id, $type, $pname) =
                $args =~ /^\s*(\w+)\s*,\s*(0x[0-9A-Fa-f]+|\d+)\s*,\s*(.+?)\s*,\s*(\w+)\s*$/
                or die "gen_com_idl: $iface: bad $macro '$args'\n";
            push @out, sprintf('[propget, id(0x%02X)] HRESULT %s([out, retval] %s %s)', hex($id), $name,
                               idl_type("$type*"), $pname);
        } elsif ($macro eq 'VL_PROPGET' || $macro eq 'VL_PROPPUT') {
            my ($name, $id, $type) = $args =~ /^\s*(\w+)\s*,\s*(0x[0-9A-Fa-f]+|\d+)\s*,\s*(.+?)\s*$/
                or die "gen_com_idl: $iface: bad $macro '$args'\n";
            my $p = $macro eq 'VL_PROPGET' ? '[out, retval] ' . idl_type("$type*") . ' pVal'
                                           : '[in] ' . idl_type($type) . ' newVal';
            my $kind = $macro eq 'VL_PROPGET' ? 'propget' : 'propput';
            push @out, sprintf('[%s, id(0x%02X)] HRESULT %s(%s)', $kind, hex($id), $name, $p);
        } elsif ($macro eq 'VL_METHOD' || $macro eq 'VL_METHOD0') {
            my ($name, $id, $params) = $args =~ /^\s*(\w+)\s*,\s*(0x[0-9A-Fa-f]+|\d+)\s*,\s*\((.*)\)\s*$/
                or die "gen_com_idl: $iface: bad $macro '$args'\n";
            my @p = grep { /\S/ } split /,/, $params;
            my @idl;
            for my $k (0 .. $#p) {
                my $retval = $macro eq 'VL_METHOD' && $k == $#p;
                push @idl, param($p[$k], $retval ? 'out, retval' : 'in');
            }
            push @out, sprintf('[id(0x%02X)] HRESULT %s(%s)', hex($id), $name, join(', ', @idl));
        } else {
            die "gen_com_idl: $iface: unknown entry $macro\n";
        }
        $slot++;
    }
    return @out;
}

print "// Generated by tools/gen_com_idl.pl from com/*.def and com/VelbrinIds.cpp: do not edit by hand.\n";
print "// The type library of the IMAP component (resource TYPELIB 1 of velbrinimap.dll).\n";
print "import \"oaidl.idl\";\nimport \"ocidl.idl\";\n\n";
print "interface $_->[0];\n" for @interfaces;
for my $i (@interfaces) {
    my ($name, $doc) = @$i;
    print "\n[\n    object,\n    uuid(" . guid_of("IID_$name") . "),\n    dual,\n    oleautomation,\n";
    print "    helpstring(\"$doc\"),\n    pointer_default(unique)\n]\n";
    print "interface $name : IDispatch\n{\n";
    print "    $_;\n" for members($name);
    print "};\n";
}

my $events = guid_of('DIID__IVelbrinImapEvents');
print <<"EOF";

[
    uuid(@{[guid_of('LIBID_VELBRINIMAPLib')]}),
    version(1.0),
    lcid(0x0409),
    helpstring("Velbrin IMAP")
]
library VELBRINIMAPLib
{
    importlib("stdole2.tlb");

    [
        uuid($events),
        helpstring("_IVelbrinImapEvents Interface")
    ]
    dispinterface _IVelbrinImapEvents
    {
    properties:
    methods:
        [id(1)] HRESULT PercentDone([in] long pctDone);
        [id(2)] HRESULT AbortCheck([out] long *abort);
        [id(3)] HRESULT ProgressInfo([in] BSTR name, [in] BSTR value);
    };

    [
        uuid(@{[guid_of('CLSID_VelbrinImap')]}),
        helpstring("Velbrin IMAP")
    ]
    coclass VelbrinImap
    {
        [default] interface IVelbrinImap;
        [default, source] dispinterface _IVelbrinImapEvents;
    };

EOF
print "    interface $_->[0];\n" for @interfaces;
print <<"EOF";

    [
        uuid(@{[guid_of('CLSID_mailboxes')]}),
        helpstring("Mailboxes Class")
    ]
    coclass mailboxes
    {
        [default] interface IMailboxes;
    };

    [
        uuid(@{[guid_of('CLSID_messageSet')]}),
        helpstring("MessageSet Class")
    ]
    coclass messageSet
    {
        [default] interface IMessageSet;
    };
};
EOF
