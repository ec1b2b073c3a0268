#!/usr/bin/env python3
"""Writes the seed corpus: replies shaped as Dovecot sends them, header values and settings files,
each with the parameter bytes its fuzz target reads first (see the target's opening comment).
Run from anywhere; rewrites fuzz/corpus/."""
import os
import shutil
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
DONE = b"OK Fetch completed (0.001 + 0.000 secs).\r\n"


def reply_prefix(tag, count_byte):
    return bytes([len(tag)]) + tag + count_byte


def literal(data):
    return b"{%d}\r\n" % len(data) + data


def message(size):
    head = b"From: bob@example.org\r\nTo: ann@example.org\r\nSubject: Test\r\n\r\n"
    body = b"Line of text for the block reader.\r\n" * (size // 36 + 1)
    return (head + body)[:size]


def size_reply():
    seeds = {}
    count = lambda n: struct.pack("<H", n + 2)
    cut = lambda n: struct.pack("<H", n)
    seeds["three"] = reply_prefix(b"bb5", count(3) + cut(40)) + (
        b"* 1 FETCH (RFC822.SIZE 2345)\r\n* 2 FETCH (RFC822.SIZE 512)\r\n"
        b"* 3 FETCH (RFC822.SIZE 70001)\r\nbb5 " + DONE)
    seeds["flags_exists"] = reply_prefix(b"bb6", count(3) + cut(17)) + (
        b"* 4 EXISTS\r\n* 1 RECENT\r\n* 1 FETCH (FLAGS (\\Seen) RFC822.SIZE 120)\r\n"
        b"* 3 FETCH (RFC822.SIZE 99)\r\n* 2 FETCH (FLAGS (\\Recent))\r\nbb6 " + DONE)
    seeds["empty_mailbox"] = reply_prefix(b"bb4", count(0) + cut(5)) + (
        b"bb4 BAD Error in IMAP command FETCH: Invalid messageset (0.001 + 0.000 secs).\r\n")
    seeds["in_pieces"] = reply_prefix(b"bb9", count(2) + cut(200)) + (
        b"* 1 FETCH (RFC822.SIZE 10)\r\n* 2 FETCH (RFC822.SIZE 2")
    seeds["other_tag"] = reply_prefix(b"bb1", count(2) + cut(30)) + (
        b"* 2 FETCH (RFC822.SIZE 7)\r\nbb17 OK done\r\n* 1 FETCH (RFC822.SIZE 8)\r\nbb1 " + DONE)
    return seeds


def header_block(subject, sender, to, date):
    return (b"Subject: " + subject + b"\r\nFrom: " + sender + b"\r\nTo: " + to +
            b"\r\nDate: " + date + b"\r\n\r\n")


def header_reply():
    seeds = {}
    item = b"BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] "
    date = b"Tue, 4 Jun 2024 10:00:00 +0300"
    one = header_block(b"=?windows-1251?B?z/Do4uXy?=", b"Bob <bob@example.org>",
                       b"ann@example.org", date)
    two = header_block(b"=?koi8-r?B?8NLJ18XU?= =?utf-8?Q?=D0=9F=D1=80?=",
                       b"=?windows-1251?Q?=CF=E5=F2=F0?= <p@example.org>",
                       b"ann@example.org,\r\n carl@example.org", date)
    seeds["two"] = reply_prefix(b"bb6", bytes([2 + 2])) + struct.pack("<H", 90) + (
        b"* 1 FETCH (" + item + literal(one) + b")\r\n* 2 FETCH (FLAGS (\\Seen) " + item +
        literal(two) + b")\r\nbb6 " + DONE)
    seeds["missing_and_exists"] = reply_prefix(b"bb7", bytes([3 + 2])) + struct.pack("<H", 30) + (
        b"* 3 FETCH (" + item + literal(one) + b")\r\n* 5 EXISTS\r\n* 1 FETCH (" + item +
        b"NIL)\r\n* 3 FETCH (" + item + b"\"Subject: again\")\r\nbb7 " + DONE)
    seeds["no_tagged"] = reply_prefix(b"bb8", bytes([1 + 2])) + struct.pack("<H", 12) + (
        b"* 1 FETCH (" + item + b"{500}\r\nSubject: cut short\r\n")
    seeds["bad"] = reply_prefix(b"bb3", bytes([0 + 2])) + struct.pack("<H", 4) + (
        b"bb3 BAD Error in IMAP command FETCH: Invalid messageset (0.001 + 0.000 secs).\r\n")
    return seeds


# Indexes into the block reader's tables.
K_INDEX = {1: 0, 7: 3, 100: 5, 200: 6, 1000: 7, 20000: 9}
D_INDEX = {0: 0, 5: 2, 100: 3, 200: 4, 1000: 5, 40000: 6}


def block_prefix(k, d, number, tag_number, chunks, filler=0, filler_at=0):
    return (bytes([K_INDEX[k], D_INDEX[d], number - 1, tag_number, filler]) +
            struct.pack("<H", filler_at) + bytes([len(chunks) - 1]) + bytes(chunks))


def block_reader():
    seeds = {}
    msg = message(450)
    seeds["first_block"] = block_prefix(200, 0, 2, 7, [13, 200, 1]) + (
        b"* 2 FETCH (BODY[]<0> " + literal(msg[:200]) + b")\r\nbb7 " + DONE)
    seeds["seen_flags"] = block_prefix(200, 200, 2, 8, [64]) + (
        b"* 2 FETCH (BODY[]<200> " + literal(msg[200:400]) + b" FLAGS (\\Seen))\r\nbb8 " + DONE)
    seeds["last_short"] = block_prefix(100, 0, 1, 9, [5, 7]) + (
        b"* 1 FETCH (BODY[]<0> " + literal(msg[:60]) + b")\r\nbb9 " + DONE)
    seeds["untagged_between"] = block_prefix(100, 100, 3, 10, [255, 3]) + (
        b"* 6 EXISTS\r\n* 1 FETCH (FLAGS (\\Seen) BODY[]<0> " + literal(msg[:30]) +
        b")\r\n* 3 FETCH (BODY[]<100> " + literal(msg[100:200]) + b")\r\nbb10 " + DONE)
    seeds["quoted"] = block_prefix(7, 5, 1, 11, [1]) + (
        b"* 1 FETCH (BODY[]<5> \"ab\\\"c\")\r\nbb11 OK done\r\n")
    seeds["nil"] = block_prefix(7, 5, 1, 12, [2]) + b"* 1 FETCH (BODY[]<5> NIL)\r\nbb12 OK done\r\n"
    seeds["refused"] = block_prefix(1000, 0, 4, 13, [9]) + (
        b"bb13 NO Some of the requested messages no longer exist (0.001 + 0.000 secs)\r\n")
    seeds["whole_message"] = block_prefix(100, 100, 2, 14, [31, 2]) + (
        b"* 2 FETCH (BODY[] " + literal(msg) + b")\r\nbb14 " + DONE)
    seeds["long_line"] = block_prefix(100, 0, 1, 15, [200, 255], filler=0xBF + 33, filler_at=15) + (
        b"* 1 FETCH (BODY[]<0> {10}\r\n0123456789)\r\nbb15 " + DONE)
    return seeds


def response_prefix(tag_number, chunks, filler=0, filler_at=0):
    return (bytes([tag_number, filler]) + struct.pack("<H", filler_at) + bytes([len(chunks) - 1]) +
            bytes(chunks))


def response_reader():
    seeds = {}
    msg = message(300)
    seeds["select"] = response_prefix(3, [7, 40, 1]) + (
        b"* FLAGS (\\Answered \\Seen)\r\n* OK [PERMANENTFLAGS (\\Seen \\*)] Flags permitted.\r\n"
        b"* 2 EXISTS\r\n* 0 RECENT\r\nbb3 OK [READ-WRITE] Select completed (0.001 + 0.000 secs).\r\n")
    seeds["headers"] = response_prefix(6, [64, 3]) + (
        b"* 1 FETCH (BODY[HEADER.FIELDS (SUBJECT FROM TO DATE)] " + literal(msg[:60]) +
        b")\r\n* 3 EXISTS\r\n* 2 FETCH (FLAGS (\\Seen) BODY[HEADER.FIELDS (SUBJECT)] {0}\r\n)\r\n"
        b"bb6 " + DONE)
    seeds["block"] = response_prefix(7, [13, 200]) + (
        b"* 2 FETCH (BODY[]<0> " + literal(msg[:200]) + b" FLAGS (\\Seen))\r\nbb7 " + DONE)
    seeds["braces_in_words"] = response_prefix(8, [5]) + (
        b"* OK [ALERT] quota {5}\r\n+ go on {3}\r\nbb17 NO x{2}\r\n"
        b"bb8 NO Mailbox doesn't exist: a{5}\r\n")
    seeds["literal_in_list"] = response_prefix(9, [1]) + (
        b"* 4 FETCH (ENVELOPE (\"d\" {3}\r\na)b NIL) UID 9)\r\nbb9 OKAY\r\nBB9 ok\r\n")
    seeds["greeting_no_tag"] = response_prefix(31, [255]) + (
        b"* OK [CAPABILITY IMAP4rev1 LITERAL+ AUTH=PLAIN] Dovecot (Debian) ready.\r\n")
    seeds["long_line"] = response_prefix(2, [200, 255], filler=0xBF + 33, filler_at=5) + (
        b"* 1 RECENT\r\nbb2 OK Logged in\r\n")
    seeds["huge_literal"] = response_prefix(4, [2]) + (
        b"* 1 FETCH (BODY[] {1000000000000000}\r\nabc)\r\nbb4 OK done\r\n")
    return seeds


def list_prefix(tag, cut, bound=1):
    return bytes([len(tag)]) + tag + struct.pack("<H", cut) + bytes([bound])


def mailbox_list():
    seeds = {}
    done = b"OK List completed (0.001 + 0.000 secs).\r\n"
    seeds["dovecot"] = list_prefix(b"bb4", 90) + (
        b"* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
        b"* LIST (\\HasChildren \\Noselect) \"/\" &BBIERQQ+BDQETwRJBDgENQ-\r\n"
        b"* LIST (\\HasNoChildren) \"/\" &BBIERQQ+BDQETwRJBDgENQ-/&BBAEQARFBDgEMg-\r\n"
        b"* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\nbb4 " + done)
    seeds["forms"] = list_prefix(b"bb7", 300, 8) + (
        b"* LIST () \"/\" \"~peter/mail/&U,BTFw-/&ZeVnLIqe-\"\r\n"
        b"* list (\\NOSELECT) NIL \"a \\\"b\\\" \\\\c\"\r\n"
        b"* LIST (\\NonExistent) \"\\\\\" Gone\r\n"
        b"* LIST () \".\" " + literal(b"&BB8EQAQ4BDIENQRC-") + b" (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n"
        b"* LIST () \"/\" \"&Jjo!\"\r\n* LIST () \"/\" \"&U,BTFw-&ZeVnLIqe-\"\r\n"
        b"* OK still listing\r\nbb7 " + done)
    seeds["refused"] = list_prefix(b"bb2", 10) + (
        b"* LIST () \"/\" Partial\r\nbb2 NO [SERVERBUG] Internal error occurred.\r\n")
    seeds["junk"] = list_prefix(b"bb3", 40) + (
        b"* LIST\r\n* LIST (\\x \"/\" a\r\n* LIST () \"ab\" b\r\n* LIST () \"/\" {50}\r\n"
        b"short\r\nbb3 " + done)
    seeds["name_only"] = list_prefix(b"", 0, 0) + b"Entw&APw-rfe/&2D3eAA-&-"
    return seeds


def decode():
    return {
        "cp1251_b": b" =?windows-1251?B?z/Do4uXy?=",
        "koi8_b": b" =?koi8-r?B?8NLJ18XU?= and more",
        "utf8_q": b" =?utf-8?Q?=D0=9F=D1=80=D0=B8?=",
        "cp1251_q_two": b" =?windows-1251?Q?=CF=F0=E8=E2=E5=F2_=EC=E8=F0?=\r\n"
                        b" =?WINDOWS-1251?q?_2?=",
        "broken": b"=?windows-1251?B?abc =?windows-1251?Q?=Z?= =?x?y?z?= plain",
        "plain": b" Bob <bob@example.org>",
    }


def header_text():
    return {
        "utf8_b_split": b" =?UTF-8?B?0J/RgNA=?= =?UTF-8?B?uNCy0LXRgg==?=",
        "utf8_q_emoji": b" Re: =?utf-8?q?=F0=9F=93=A6_Delivery?= (fwd)",
        "iso2022jp": b" =?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=",
        "gb2312_big5": b" =?gb2312?B?zNWGtA==?= =?Big5?B?pKSk5bT6uNU=?=",
        "koi8_cp1251": b" =?koi8-r?B?8NLJ18XU?= =?windows-1251?Q?=C4=E0?=",
        "language_unknown": b" =?utf-8*ru?B?0J7RgtCy0LXRgg==?= =?x-unknown?Q?a?=",
        "raw_utf8": b" \xd0\x9f\xd1\x80\xd0\xb8 =?iso-8859-2?Q?=AF?=",
        "raw_cp1251": b" \xcf\xf0\xe8\xe2\xe5\xf2 \xff",
        "invalid": b" =?utf-8?Q?a=FF=E2=82_x?= =?shift_jis?Q?=82_x?= =?gb18030?Q?=810A?=",
    }


PROTECTED = b"TIDPW1:8Pc9syQ5Vz/JsTD7P0fwl2uDSOGv3SPiWoGBZraZNZ7EY7Dr7VASik5/ne3w4Wj5+w=="
# "secret" sealed with the host imap.example.org and the user bob, under the same fixed key.
SEALED = b"TIDPW2:QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXp1xmArWUIzvDZcoX2V2ajBZX4CWXeA=="
# The present form: "secret" sealed with imap.example.org, port 143, bob and "auto".
SEALED_PORT = b"TIDPW3:QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXp1xmArWUGW5MDnn/iAJ6F9i2B4WePA=="


def settings():
    return {
        "protected": b"imap.example.org\r\nbob\r\n" + PROTECTED + b"\r\n143\r\n20000\r\nINBOX\r\n",
        "sealed": b"imap.example.org\r\nbob\r\n" + SEALED + b"\r\n143\r\n20000\r\nINBOX\r\n",
        "sealed_other_host": b"evil.example.org\r\nbob\r\n" + SEALED + b"\r\n143\r\n20000\r\nINBOX\r\n",
        "sealed_port": b"imap.example.org\r\nbob\r\n" + SEALED_PORT + b"\r\n143\r\n20000\r\nINBOX\r\nauto\r\n",
        "sealed_port_other_port": b"imap.example.org\r\nbob\r\n" + SEALED_PORT
        + b"\r\n10143\r\n20000\r\nINBOX\r\nnone\r\n",
        "clear_lf": b"127.0.0.1\nbob\nsecret\n10143\n5000\n\xcf\xe8\xf1\xfc\xec\xe0\n",
        "defaults": b"host\r\nuser\r\n\r\n143\r\n \r\n \r\n",
        "short_cr": b"host\ruser",
        "unreadable": b"h\r\nu\r\nTIDPW1:AAAA\r\n1\r\n2\r\nINBOX\r\nextra line\r\n",
        "mailbox_utf8": b"h\r\nu\r\n\r\n143\r\n20000\r\n\xd4\xee\xf2\xee ??/???\r\nauto\r\n"
        b"TIDMB1:\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe \xf0\x9f\x98\x80/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\r\n",
    }


def inflate_reader():
    # Mode, the bound on each piece taken out, the piece sizes, then the bytes.
    def head(mode, most, sizes):
        return bytes([mode]) + struct.pack("<H", most) + bytes([len(sizes) - 1]) + bytes(sizes)

    stream = zlib.compressobj(9, zlib.DEFLATED, -15)
    reply = b"* 2 FETCH (UID 8 BODY[]<0> {20}\r\n" + b"x" * 20 + b")\r\nbb6 OK Fetch completed.\r\n"
    flushed = stream.compress(reply) + stream.flush(zlib.Z_SYNC_FLUSH)
    return {
        "plain_commands": head(0, 100, [7, 1, 30]) + b"bb3 SELECT INBOX\r\nbb4 FETCH 1:3 (UID)\r\n",
        "server_stream": head(1, 16, [5, 0, 40]) + flushed,
        "stored_block": head(1, 3, [2]) + b"\x01\x05\x00\xfa\xffhello",
        "bad_block_type": head(1, 64, [1]) + b"\x07garbage",
        "after_last_block": head(1, 64, [3]) + b"\x01\x05\x00\xfa\xffhellomore",
        "zeros": head(0, 4096, [255]) + b"\x00" * 4000,
    }


def main():
    targets = {
        "fuzz_decode": decode(),
        "fuzz_header_text": header_text(),
        "fuzz_size_reply": size_reply(),
        "fuzz_header_reply": header_reply(),
        "fuzz_block_reader": block_reader(),
        "fuzz_response_reader": response_reader(),
        "fuzz_mailbox_list": mailbox_list(),
        "fuzz_settings": settings(),
        "fuzz_inflate_reader": inflate_reader(),
    }
    shutil.rmtree(CORPUS, ignore_errors=True)
    for target, seeds in targets.items():
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
