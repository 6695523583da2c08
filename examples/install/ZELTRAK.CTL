; Zeltrak control file: one key and its value a line, ";" starts a comment.
; The keys and their limits: man 5 zeltrak.ctl
; Relative paths are relative to the directory zeltrak runs in.

; The text of the report's origin line.
ORIGIN       My little node

; Seconds between the ends of two calls of one system on one date that
; still count as a repeat call.
VEXNODETIME  300

; The mailer's log (read permission is enough) and its kind: TMAIL or BINKD.
ANALYZELOG   /var/log/binkd/binkd.log
LOGFORMAT    BINKD

; Where the report goes: type (JAM, SQU or HMB), area name (a board number
; for HMB), this node's address.
AREA         JAM VEXNODES 2:5020/9999
JAMPATH      /var/spool/fido/jam
; AREA       SQU VEXNODES 2:5020/9999
; SQUPATH    /var/spool/fido/squish
; AREA       HMB 5 2:5020/9999
; HMBPATH    /var/spool/fido/hudson
