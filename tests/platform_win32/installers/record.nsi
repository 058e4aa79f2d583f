; A tiny NSIS installer that installs nothing: it writes the command line it
; was started with to received.txt beside itself, for the tests to read.
Unicode true
; 64-bit, like the shell it would update (makensis makes 32-bit by default).
Target amd64-unicode
Name "Zorvane installer test"
OutFile "${OUT}"
RequestExecutionLevel user
SilentInstall silent
Section
  FileOpen $0 "$EXEDIR\received.part" w
  FileWrite $0 $CMDLINE
  FileClose $0
  ; Whole or not at all, for the reader polling for it.
  Rename "$EXEDIR\received.part" "$EXEDIR\received.txt"
SectionEnd
