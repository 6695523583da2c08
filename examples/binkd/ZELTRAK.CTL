; Zeltrak control file of the binkd demo node.
; A key, a blank and its value; ";" starts a comment.

ORIGIN       Demo Station, Moscow
; Seconds between the ends of two calls of one system that still count as a repeat call.
VEXNODETIME  300
ANALYZELOG   ./binkd.log
; The mailer that wrote the log: TMAIL (the default) or BINKD.
LOGFORMAT    BINKD

; The report goes into a JAM area: type, area name, this node's address.
AREA         JAM VEXNODES 2:5020/9999
JAMPATH      ./jam
