; Builds the fixtures: makensis -V1 -XUnicode<true|false> "-XSetCompressor <method>" fixture.nsi
Name "Fixture"
OutFile "fixture.exe"
InstallDir "$PROGRAMFILES\Fixture"
RequestExecutionLevel user
Section "Main"
  SetOutPath "$INSTDIR"
  File "tree/a.txt"
  File "tree/empty.bin"
  SetOutPath "$INSTDIR\docs"
  File "tree/docs/list.txt"
  File "tree/docs/café.txt"
  SetOutPath "$APPDATA\Fixture"
  File /oname=copy.txt "tree/a.txt"
  File "/oname=$TEMP\$R1.txt" "tree/a.txt"
SectionEnd
