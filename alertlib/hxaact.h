// Exported functions of libhxaact.so.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define HXAACT_EXPORT __attribute__((visibility("default")))

// Whether a peer's version text is new enough to be managed.
HXAACT_EXPORT bool D_cm_UGManageVerCheck(const char* text);
HXAACT_EXPORT bool D_cm_UDManageVerCheck(const char* text);

// Full OS text (at most 24 bytes and NUL; callers pass 52-byte buffers) and
// short OS name (at most 47 bytes and NUL). Either pointer may be null.
HXAACT_EXPORT void D_cm_GetRegOsInfo(char* full, char* shortName);

// Starts the program of a command line (Windows quoting, no shell) on an
// action thread and logs the outcome in HXACmnd.LOG. Null counts as empty;
// a line over 255 bytes is refused. 1 when the thread started, else 0.
HXAACT_EXPORT int D_cm_ExecuteCommand(const char* commandLine);

// Communication-event log in the IIFLOG folder of the program folder.
// Init and End bracket the service's use; writing and converting also work
// without them.
HXAACT_EXPORT void m_ac_IFLogInit(void);
HXAACT_EXPORT void m_ac_IFLogEnd(void);
// Converts every generation into its .TXT; always 1.
HXAACT_EXPORT int m_ac_LogToText(void);
// Appends one record to the set of nodeKind (0x11/0x13, 0x31, 0x61).
// Event 5: message is the telegram (header and payload), ip the peer's
// address text. Events 6-9: value is the peer's node kind, ip its IPv4
// address text, text its name (at most 255 bytes kept). 1 when written,
// 0 when the record was lost.
HXAACT_EXPORT int m_ac_WriteLog(int nodeKind, unsigned char event, const void* message, int value, const char* ip,
                                const char* text);

// Sends the modem text (AT command lines separated by LF) to the modem on
// portName ("COM<n>") on a thread of its own; 1 when the thread started.
HXAACT_EXPORT int D_cm_ModemCommand(const char* portName, const char* modemText);

// Network message: to target (mode other than 1; a domain or workgroup
// name reaches all its computers) or to every computer connected to this
// one (mode 1). Logged in HXABcast.LOG. 1 when the action started, else 0.
HXAACT_EXPORT int D_cm_BcastCommand(const char* target, const char* message, unsigned short mode);

// E-mail: setting is "server sender recipients" (recipients separated by
// ';'). An invalid setting is logged in HXAEMail.LOG at once; a valid one
// starts the mail.
HXAACT_EXPORT void D_cm_EmailCommand(const char* setting, const char* body);

#ifdef __cplusplus
}
#endif
