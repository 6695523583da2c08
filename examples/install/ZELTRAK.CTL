; Zeltrak control file: one key and its value a line, ";" starts a comment.
; The keys and their limits: man 5 zeltrak.ctl
; Relative paths are relative to the directory zeltrak runs in (the service
; and the crontab line run it in /var/lib/zeltrak).
; The paths are those of Debian's binkd, which runs as user ftn, logs to
; /var/log/binkd/binkd and keeps its mail under /var/spool/ftn.

; The text of the report's origin line.
ORIGIN       My little node

; Seconds between the ends of two calls of one system on one date that
; still count as a repeat call.
VEXNODETIME  300

; binkd's log, read in this order: the one logrotate rotated last week, then
; the current one (read permission is enough). The kind: TMAIL or BINKD.
ANALYZELOG   /var/log/binkd/binkd.1
ANALYZELOG   /var/log/binkd/binkd
LOGFORMAT    BINKD

; binkd's older weeks are gzipped (binkd.2.gz ...); they may be named too.

; What has been reported already, so that each run reports only new calls.
STATEFILE    /var/lib/zeltrak/state

; Systems whose calls the report leaves out: hubs and uplinks that poll by
; arrangement. "*" is any one number; 2:5020/1.* is a node and its points.
; IGNORE     2:5020/1 2:5020/2.*

; Where the report goes: type (JAM, SQU or HMB), area name (a board number
; for HMB), this node's address. Choose one and remove its ";".
; AREA       JAM VEXNODES 2:5020/9999
JAMPATH      /var/spool/ftn/jam
; AREA       SQU VEXNODES 2:5020/9999
SQUPATH      /var/spool/ftn/squish
; AREA       HMB 5 2:5020/9999
HMBPATH      /var/spool/ftn/hudson

; The report's words, the Russian report of old unless these say otherwise.
; The English templates are installed with the examples (report-en.txt,
; report-en-none.txt): copy them to /etc/zeltrak/ to use them.
; CHARSET      UTF-8
; SUBJECT      Vexnodes of the week
; TEMPLATE     /etc/zeltrak/report-en.txt
; TEMPLATENONE /etc/zeltrak/report-en-none.txt
