; The per-user installer of Korvalen Varozur (Debian's makensis builds it; scripts/release.sh
; passes the defines below). It installs under the user's local application data folder without
; asking for elevation and takes the switches the client's updater passes:
;
;   /S                 silent: no window at all (NSIS's own switch)
;   /P                 passive: the progress is shown, no question is asked
;   /UPDATE            an update of an existing installation: passive, shortcuts left as they are
;   /R                 start the installed client when the installation has succeeded
;   /ARGS ...          everything after it is handed to the restarted client, as given
;
; Defines: VERSION (the release's version), VERSION_QUAD (four numbers for the installer's own
; version resource), EXE (the client's program), LOADER (WebView2Loader.dll, which the client's
; window loads from the program's own folder), ICON (its icon file), OUTFILE.

!ifndef VERSION | VERSION_QUAD | EXE | LOADER | ICON | OUTFILE
  !error "VERSION, VERSION_QUAD, EXE, LOADER, ICON and OUTFILE must be defined"
!endif

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Korvalen Varozur"
!define COMPANY "Korvalen VTC"
!define PROGRAM "korvalen.exe"
!define WEBVIEW2_LOADER "WebView2Loader.dll"
!define SETTINGS_KEY "Software\Korvalen Varozur"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KorvalenVarozur"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the previous version is.
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"


!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

Var Passive
Var Update
Var Restart
Var ClientArgs

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey "CompanyName" "${COMPANY}"
VIAddVersionKey "FileDescription" "Installation de ${PRODUCT}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${COMPANY}"

; $0: the parameters. Sets $1 to those before the first "/ARGS" word and $2 to what follows it
; (without the one space after it), so a client argument is never read as an installer switch.
Function SplitParameters
  StrCpy $1 $0
  StrCpy $2 ""
  StrLen $3 $0
  StrCpy $4 0
  ${DoWhile} $4 < $3
    StrCpy $5 $0 5 $4
    ${If} $5 == "/ARGS"
      IntOp $6 $4 - 1
      StrCpy $7 " "
      ${If} $4 > 0
        StrCpy $7 $0 1 $6
      ${EndIf}
      IntOp $8 $4 + 5
      StrCpy $9 $0 1 $8
      ${If} $7 == " "
        ${If} $9 == " "
        ${OrIf} $9 == ""
          StrCpy $1 $0 $4
          IntOp $8 $8 + 1
          StrCpy $2 $0 "" $8
          ${Break}
        ${EndIf}
      ${EndIf}
    ${EndIf}
    IntOp $4 $4 + 1
  ${Loop}
FunctionEnd

; Whether the word $R1 stands alone in $1 (the installer's own switches): sets $R2 to 1 or 0.
Function HasSwitch
  StrCpy $R2 0
  StrCpy $R3 " $1 "
  StrLen $R4 $R3
  StrLen $R5 " $R1 "
  StrCpy $R6 0
  ${DoWhile} $R6 < $R4
    StrCpy $R7 $R3 $R5 $R6
    ${If} $R7 == " $R1 "
      StrCpy $R2 1
      ${Break}
    ${EndIf}
    IntOp $R6 $R6 + 1
  ${Loop}
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Restart 0
  ${GetParameters} $0
  Call SplitParameters
  StrCpy $ClientArgs $2
  StrCpy $R1 "/P"
  Call HasSwitch
  ${If} $R2 == 1
    StrCpy $Passive 1
  ${EndIf}
  StrCpy $R1 "/UPDATE"
  Call HasSwitch
  ${If} $R2 == 1
    StrCpy $Update 1
    StrCpy $Passive 1
  ${EndIf}
  StrCpy $R1 "/R"
  Call HasSwitch
  ${If} $R2 == 1
    StrCpy $Restart 1
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The client that started the update ends right after starting this installer: wait up to 20 s
; for its program to be free before replacing it.
Function WaitForClient
  ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
    Return
  ${EndIf}
  StrCpy $R0 0
  ${Do}
    ClearErrors
    FileOpen $R1 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $R1
      Return
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 >= 40
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} est encore ouvert. Fermez-le, puis choisissez Réessayer." /SD IDCANCEL IDRETRY retry
      Abort "${PRODUCT} est encore ouvert : l'installation est annulée."
      retry:
      StrCpy $R0 0
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext current
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  SetOutPath "$INSTDIR"
  Call WaitForClient
  SetOverwrite on
  File "/oname=${PROGRAM}" "${EXE}"
  File "/oname=${WEBVIEW2_LOADER}" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ${If} $Update == 0
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
  ${EndIf}

  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; The client starts again only once everything is in place.
Function .onInstSuccess
  ${If} $Restart == 1
    Exec '"$INSTDIR\${PROGRAM}" $ClientArgs'
  ${EndIf}
FunctionEnd

; The player's own data (the roaming data folder) and the plugins installed into the games stay.
Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${WEBVIEW2_LOADER}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
