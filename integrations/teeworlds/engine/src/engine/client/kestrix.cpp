/* Kestrix integration for Teeworlds (zlib licence, see license.txt in integrations/teeworlds). */
// The module is loaded once at start-up and lives until the process ends.
// One HostInterface record, owned here, answers its callbacks from the
// engine's own state. The module's bytes travel in the game's own
// connection as the system message NETMSG_KESTRIX, cut into pieces that fit
// a chunk (a piece: total size, offset, bytes).
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <base/system.h>
#include <engine/client.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/graphics.h>
#include <engine/input.h>
#include <engine/keys.h>
#include <engine/serverbrowser.h>
#include <engine/storage.h>
#include <engine/shared/config.h>
#include <engine/shared/packer.h>
#include <engine/shared/protocol.h>
#include <engine/kestrix_hooks.h>
#include <game/version.h>

#include "kestrix/host.h"
#include "kestrix.h"

bool (*g_pfnKxComplete)(char *pLine, int Size) = 0;
bool (*g_pfnKxHistoryLine)(char *pLine, int Size) = 0;
const char *(*g_pfnKxBinding)(int Key, int Modifier) = 0;
int g_KxBindingModifiers = 1;

namespace
{
enum
{
	SERVICE_TEXT = 256,
	MAX_PAYLOAD = KX_PIECE_TOTAL_MAX,
	OUT_QUEUE = 128,
	OUT_BYTES_PER_FRAME = 8192, // the connection's resend buffer holds 32 KiB
	CA_BUDGET_MS = 4,
};

struct CPayload
{
	int m_Size;
	unsigned char m_aData[MAX_PAYLOAD];
};

// Every variable of the macro lists: the engine's and the game's.
struct CVar
{
	const char *m_pName;
	int *m_pInt;
	char *m_pStr;
	int m_Default;
	const char *m_pDefault;
	int m_Flags;
};

IClient *s_pClient;
IConsole *s_pConsole;
CConfig *s_pConfig;
IGraphics *s_pGraphics;
IInput *s_pInput;
IStorage *s_pStorage;

void *s_pLibrary;
kx_ca_fn s_pfnCa;
kx_cb_fn s_pfnCb;
HostInterface s_Record;
bool s_FailureShown;
bool s_Readable;

CPayload s_aOut[OUT_QUEUE];
int s_OutHead, s_OutCount, s_OutDropped;

unsigned char s_aIn[MAX_PAYLOAD];
int s_InTotal, s_InHave;

// dbg_kx_input: console lines from a FIFO, for scripted sessions (the
// client has no console on its terminal)
int s_InputFd = -1;
char s_aInputLine[512];
int s_InputHave;

// frame statistics for kxframes: the time between the module's calls (a
// client frame), the calls themselves, the frame reads
struct CFrameStats
{
	int64 m_Since, m_Last;
	int m_Frames, m_Reads;
	int64 m_Longest, m_ModuleTotal, m_ModuleLongest, m_ReadLongest, m_LongestWithRead;
	bool m_ReadThisFrame;
} s_Stats;

CVar *s_paVars;
int s_NumVars;
int s_WalkAt[2] = {-1, -1};
char s_aSearchText[SERVICE_TEXT];
int s_SearchAt = -1;

void CopyOut(char *pBuffer, const char *pText)
{
	str_copy(pBuffer, pText ? pText : "", SERVICE_TEXT);
}

void BuildVars()
{
	int n = 0;
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Desc) n++;
#define MACRO_CONFIG_STR(Name, ScriptName, Len, Def, Flags, Desc) n++;
#include <engine/shared/config_variables.h>
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
	s_paVars = (CVar *)calloc(n, sizeof(CVar));
	n = 0;
#define MACRO_CONFIG_INT(Name, ScriptName, Def, Min, Max, Flags, Desc) \
	{ CVar v = {#ScriptName, &s_pConfig->m_##Name, 0, (int)(Def), 0, Flags}; s_paVars[n++] = v; }
#define MACRO_CONFIG_STR(Name, ScriptName, Len, Def, Flags, Desc) \
	{ CVar v = {#ScriptName, 0, s_pConfig->m_##Name, 0, Def, Flags}; s_paVars[n++] = v; }
#include <engine/shared/config_variables.h>
#undef MACRO_CONFIG_INT
#undef MACRO_CONFIG_STR
	s_NumVars = n;
}

void VarValue(const CVar *pVar, char *pBuffer)
{
	if(pVar->m_pInt)
		str_format(pBuffer, SERVICE_TEXT, "%d", *pVar->m_pInt);
	else
		CopyOut(pBuffer, pVar->m_pStr);
}

bool VarChanged(const CVar *pVar)
{
	return pVar->m_pInt ? *pVar->m_pInt != pVar->m_Default : str_comp(pVar->m_pStr, pVar->m_pDefault) != 0;
}

const CVar *FindVar(const char *pName)
{
	for(int i = 0; i < s_NumVars; i++)
		if(str_comp_nocase(s_paVars[i].m_pName, pName) == 0)
			return &s_paVars[i];
	return 0;
}

bool Online()
{
	return s_pClient->State() == IClient::STATE_ONLINE || s_pClient->State() == IClient::STATE_LOADING;
}

// Key numbers the module sees: modifier * KEY_LAST + key (modifier 0: none,
// 1 shift, 2 ctrl, 3 alt), so "shift+a" has its own number.
const char *BindingOf(int Number)
{
	if(!g_pfnKxBinding || Number < 0 || Number >= KEY_LAST * g_KxBindingModifiers)
		return "";
	const char *p = g_pfnKxBinding(Number % KEY_LAST, Number / KEY_LAST);
	return p ? p : "";
}

kx_word KX_CDECL Service(int Code, char *pBuffer)
{
	if(!pBuffer)
		return 1;
	switch(Code)
	{
	case KX_SVC_CVAR_BUILT:
		// the module's own names are the connected server's
		if(Online())
		{
			CServerInfo Info;
			mem_zero(&Info, sizeof(Info));
			s_pClient->GetServerInfo(&Info);
			if(str_comp(pBuffer, "mapname") == 0) { CopyOut(pBuffer, Info.m_aMap); return 0; }
			if(str_comp(pBuffer, "sv_hostname") == 0) { CopyOut(pBuffer, Info.m_aName); return 0; }
		}
		// fall through
	case KX_SVC_CVAR:
	{
		const CVar *pVar = FindVar(pBuffer);
		if(!pVar && str_comp(pBuffer, "version") == 0)
		{
			// the game's version, as a Quake engine's "version" variable
			str_format(pBuffer, SERVICE_TEXT, "teeworlds %s", GAME_RELEASE_VERSION);
			return 0;
		}
		if(!pVar)
			return 1;
		VarValue(pVar, pBuffer);
		return 0;
	}
	case KX_SVC_SERVER_ADDRESS:
		CopyOut(pBuffer, Online() ? s_pClient->ServerAddress() : "");
		return 0;
	case KX_SVC_FIND_BINDING:
	{
		int Start = 0, Used = 0;
		if(sscanf(pBuffer, "%d %n", &Start, &Used) < 1 || Start < 0)
			return 1;
		char aWanted[SERVICE_TEXT];
		str_copy(aWanted, pBuffer + Used, sizeof(aWanted));
		for(int n = Start; n < KEY_LAST * g_KxBindingModifiers; n++)
		{
			const char *pBind = BindingOf(n);
			if(pBind[0] && str_find_nocase(pBind, aWanted))
			{
				str_format(pBuffer, SERVICE_TEXT, "%d", n);
				return 0;
			}
		}
		return 1;
	}
	case KX_SVC_KEY_BINDING:
	case KX_SVC_KEY_NAME:
	{
		int n = atoi(pBuffer);
		if(n < 0 || n >= KEY_LAST * g_KxBindingModifiers)
		{
			pBuffer[0] = 0;
			return 0;
		}
		if(Code == KX_SVC_KEY_BINDING)
			CopyOut(pBuffer, BindingOf(n));
		else
		{
			static const char *s_apMod[] = {"", "shift+", "ctrl+", "alt+"};
			str_format(pBuffer, SERVICE_TEXT, "%s%s", s_apMod[(n / KEY_LAST) & 3], s_pInput->KeyName(n % KEY_LAST));
		}
		return 0;
	}
	case KX_SVC_CVAR_SEARCH:
	{
		// the position is kept while the same text is searched for
		if(s_SearchAt < 0 || str_comp(s_aSearchText, pBuffer))
		{
			str_copy(s_aSearchText, pBuffer, sizeof(s_aSearchText));
			s_SearchAt = 0;
		}
		for(; s_SearchAt < s_NumVars; s_SearchAt++)
		{
			char aValue[SERVICE_TEXT];
			VarValue(&s_paVars[s_SearchAt], aValue);
			if(str_find_nocase(s_paVars[s_SearchAt].m_pName, s_aSearchText) || str_find_nocase(aValue, s_aSearchText))
			{
				str_format(pBuffer, SERVICE_TEXT, "%s \"%s\"", s_paVars[s_SearchAt].m_pName, aValue);
				s_SearchAt++;
				return 0;
			}
		}
		s_SearchAt = -1;
		pBuffer[0] = 0;
		return 1;
	}
	case KX_SVC_CVAR_WALK:
	case KX_SVC_CVAR_CHANGED:
	{
		int Which = Code == KX_SVC_CVAR_CHANGED;
		for(int i = s_WalkAt[Which] < 0 ? 0 : s_WalkAt[Which]; i < s_NumVars; i++)
		{
			if(Which && !VarChanged(&s_paVars[i]))
				continue;
			s_WalkAt[Which] = i + 1;
			if(Which)
				VarValue(&s_paVars[i], pBuffer);
			else
				str_format(pBuffer, SERVICE_TEXT, "%d", s_paVars[i].m_Flags);
			return (kx_word)s_paVars[i].m_pName;
		}
		s_WalkAt[Which] = -1;
		pBuffer[0] = 0;
		return 0;
	}
	case KX_SVC_DIAG_A:
	case KX_SVC_DIAG_B:
		str_format(pBuffer, SERVICE_TEXT, "teeworlds %s, state %d, %dx%d", GAME_RELEASE_VERSION, s_pClient->State(),
			s_pGraphics->ScreenWidth(), s_pGraphics->ScreenHeight());
		return s_pClient->State();
	case KX_SVC_TIMED_REPORT:
		pBuffer[0] = 0;
		return 0;
	case KX_SVC_GAME_FOLDER:
	{
		// the installation: the folder of the game's binary, never the save folder
		char aPath[SERVICE_TEXT];
		ssize_t Len = readlink("/proc/self/exe", aPath, sizeof(aPath) - 1);
		if(Len <= 0)
			return 1;
		aPath[Len] = 0;
		char *pSlash = strrchr(aPath, '/');
		if(!pSlash)
			return 1;
		*pSlash = 0;
		CopyOut(pBuffer, aPath);
		return 0;
	}
	case KX_SVC_HOST_LIST:
		// no pak files: the map comes from the server, checked by its SHA-256
	default:
		pBuffer[0] = 0;
		return Code == KX_SVC_HOST_LIST ? 0 : 1;
	}
}

void KX_CDECL Action(const char *pName, const char *pArgument)
{
	if(!pName)
		return;
	if(str_comp(pName, "set_cl_kestrix") == 0)
		s_pConfig->m_ClKestrix = pArgument && pArgument[0] == '1';
	else if(str_comp(pName, "Cmd_Exec") == 0)
	{
		if(pArgument && pArgument[0])
			s_pConsole->ExecuteLine(pArgument);
	}
	else
		dbg_msg("kestrix", "host action %s is not supported", pName);
}

void KX_CDECL Print(const char *pText, int Flag)
{
	(void)Flag;
	// the module's label may begin with a Quake console's notify marker
	const char *pPrefix = s_Record.console_prefix[0] ? s_Record.console_prefix : "Kestrix";
	if(str_comp_num(pPrefix, "[skipnotify]", 12) == 0)
		pPrefix += 12;
	s_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, pPrefix, pText ? pText : "");
}

void KX_CDECL Send(int Size, const void *pData)
{
	if(!Online() || Size <= 0 || Size > MAX_PAYLOAD || !pData)
		return;
	if(s_OutCount == OUT_QUEUE)
	{
		s_OutDropped++;
		return;
	}
	CPayload *p = &s_aOut[(s_OutHead + s_OutCount) % OUT_QUEUE];
	p->m_Size = Size;
	mem_copy(p->m_aData, pData, Size);
	s_OutCount++;
}

void KX_CDECL SendTo(const char *pAddress, int Port, int Size, const void *pData)
{
	// the module's datagrams to its master servers: this game has no socket
	// to spare for them; a LAN session needs none
	(void)pAddress; (void)Port; (void)Size; (void)pData;
}

// Rows of the rectangle at x, y (y down), the bottom row first, from the
// back buffer while the frame is finished. Unlike the engine's screenshot
// this does not ask for the window's focus.
void KX_CDECL ReadFrame(int x, int y, int w, int h, kx_word First, kx_word Second, unsigned char *pRgb)
{
	(void)First; (void)Second;
	if(!pRgb || w <= 0 || h <= 0)
		return;
	int64 Started = time_get();
	if(!s_Readable || x < 0 || y < 0 || !s_pGraphics->KxReadFrame(x, y, w, h, pRgb))
		mem_zero(pRgb, (size_t)w * h * 3);
	int64 Spent = time_get() - Started;
	s_Stats.m_Reads++;
	s_Stats.m_ReadThisFrame = true;
	if(Spent > s_Stats.m_ReadLongest)
		s_Stats.m_ReadLongest = Spent;
}

kx_word KX_CDECL Capture(int Code, ...)
{
	switch(Code)
	{
	case KX_CAP_READ_ROUTINE: return (kx_word)&ReadFrame;
	case KX_CAP_WIDTH: return s_pGraphics->ScreenWidth();
	case KX_CAP_HEIGHT: return s_pGraphics->ScreenHeight();
	case KX_CAP_BEGIN: return s_Readable ? 1 : 0;
	default: return 0;
	}
}

bool ConsoleLine(const char *pLine, int Stroke)
{
	if(!s_pfnCb || !pLine)
		return false;
	while(*pLine == ' ' || *pLine == '\t' || *pLine == '/')
		pLine++;
	if(str_comp_nocase_num(pLine, "kx_", 3) != 0)
		return false;
	if(Stroke)
	{
		// copied by the module's queue before cb returns
		kx_word Failed = s_pfnCb(&s_Record, KX_CB_EVENT_CONSOLE, (kx_word)str_length(pLine), (kx_word)pLine, 0);
		if(Failed)
			s_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "Kestrix", (const char *)Failed);
	}
	return true;
}

bool Complete(char *pLine, int Size)
{
	if(!s_pfnCb)
		return false;
	char *pStart = pLine;
	while(*pStart == ' ' || *pStart == '/')
		pStart++;
	if(str_comp_nocase_num(pStart, "kx_", 3) != 0 || strchr(pStart, ' '))
		return false;
	char aText[SERVICE_TEXT];
	str_copy(aText, pStart, sizeof(aText));
	s_pfnCb(&s_Record, KX_CB_COMPLETE, 0, (kx_word)aText, 0);
	aText[sizeof(aText) - 1] = 0;
	str_copy(pStart, aText, Size - (int)(pStart - pLine));
	return true;
}

// One command of a line for the history: the module masks a secret's
// value (cb 52, its tables decide what is secret), and the mask goes too.
bool HistoryCommand(char *pCommand, int Size)
{
	static const char s_aMask[] = "********";
	char *pStart = pCommand;
	while(*pStart == ' ' || *pStart == '\t' || *pStart == '/')
		pStart++;
	if(str_comp_nocase_num(pStart, "kx_", 3) != 0 ||
		!s_pfnCb(&s_Record, KX_CB_MASK_LINE, Size - (int)(pStart - pCommand), (kx_word)pStart, 0))
		return false;
	int Length = str_length(pCommand);
	const int MaskLength = sizeof(s_aMask) - 1;
	if(Length >= MaskLength && str_comp(pCommand + Length - MaskLength, s_aMask) == 0)
		pCommand[Length - MaskLength] = 0;
	return true;
}

// The line as the history may keep it: each of its commands (split at the
// semicolons outside quotes, as the console splits them) that is the
// module's, masked.
bool HistoryLine(char *pLine, int Size)
{
	if(!s_pfnCb)
		return false;
	char aKept[512], aCommand[512];
	aKept[0] = 0;
	bool Masked = false;
	const char *pFrom = pLine;
	while(*pFrom)
	{
		bool Quoted = false;
		int n = 0;
		for(; pFrom[n] && (Quoted || pFrom[n] != ';'); n++)
			if(pFrom[n] == '"')
				Quoted = !Quoted;
		str_copy(aCommand, pFrom, n + 1 < (int)sizeof(aCommand) ? n + 1 : (int)sizeof(aCommand));
		if(HistoryCommand(aCommand, sizeof(aCommand)))
			Masked = true;
		str_append(aKept, aCommand, sizeof(aKept));
		pFrom += n;
		if(*pFrom == ';')
		{
			str_append(aKept, ";", sizeof(aKept));
			pFrom++;
		}
	}
	if(Masked)
		str_copy(pLine, aKept, Size);
	return Masked;
}

double Ms(int64 Ticks)
{
	return Ticks * 1000.0 / time_freq();
}

void ConFrames(IConsole::IResult *pResult, void *pUser)
{
	int64 Now = time_get();
	char aBuf[512];
	double Seconds = (Now - s_Stats.m_Since) / (double)time_freq();
	if(s_Stats.m_Frames > 0 && Seconds > 0)
		str_format(aBuf, sizeof(aBuf), "%d frames in %.1f s, %.1f fps, longest frame %.2f ms; module call mean %.3f ms, "
			"longest %.3f ms; %d frame reads, longest %.3f ms, longest frame with a read %.2f ms; module %s",
			s_Stats.m_Frames, Seconds, s_Stats.m_Frames / Seconds, Ms(s_Stats.m_Longest),
			Ms(s_Stats.m_ModuleTotal) / s_Stats.m_Frames, Ms(s_Stats.m_ModuleLongest), s_Stats.m_Reads,
			Ms(s_Stats.m_ReadLongest), Ms(s_Stats.m_LongestWithRead), s_pfnCa ? "loaded" : "not loaded");
	else
		str_copy(aBuf, "no frames yet", sizeof(aBuf));
	s_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "kxframes", aBuf);
	mem_zero(&s_Stats, sizeof(s_Stats));
	s_Stats.m_Since = Now;
}

void CountFrame(int64 ModuleTime)
{
	int64 Now = time_get();
	if(s_Stats.m_Last)
	{
		int64 Frame = Now - s_Stats.m_Last;
		s_Stats.m_Frames++;
		if(Frame > s_Stats.m_Longest)
			s_Stats.m_Longest = Frame;
		if(s_Stats.m_ReadThisFrame && Frame > s_Stats.m_LongestWithRead)
			s_Stats.m_LongestWithRead = Frame;
	}
	s_Stats.m_ReadThisFrame = false;
	s_Stats.m_Last = Now;
	s_Stats.m_ModuleTotal += ModuleTime;
	if(ModuleTime > s_Stats.m_ModuleLongest)
		s_Stats.m_ModuleLongest = ModuleTime;
}

void ReadInputLines()
{
	if(!s_pConfig->m_DbgKxInput[0])
		return;
	if(s_InputFd < 0)
	{
		s_InputFd = open(s_pConfig->m_DbgKxInput, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		if(s_InputFd < 0)
			return;
	}
	char aChunk[256];
	ssize_t Got;
	while((Got = read(s_InputFd, aChunk, sizeof(aChunk))) > 0)
	{
		for(ssize_t i = 0; i < Got; i++)
		{
			if(aChunk[i] == '\n' || aChunk[i] == '\r')
			{
				s_aInputLine[s_InputHave] = 0;
				if(s_InputHave)
					s_pConsole->ExecuteLine(s_aInputLine);
				s_InputHave = 0;
			}
			else if(s_InputHave < (int)sizeof(s_aInputLine) - 1)
				s_aInputLine[s_InputHave++] = aChunk[i];
		}
	}
}

void Flush()
{
	int Sent = 0;
	while(s_OutCount > 0 && Sent < OUT_BYTES_PER_FRAME && Online())
	{
		CPayload *p = &s_aOut[s_OutHead];
		for(int Offset = 0; Offset < p->m_Size; Offset += KX_PIECE_BYTES)
		{
			int Part = p->m_Size - Offset < KX_PIECE_BYTES ? p->m_Size - Offset : KX_PIECE_BYTES;
			CMsgPacker Msg(NETMSG_KESTRIX, true);
			Msg.AddInt(p->m_Size);
			Msg.AddInt(Offset);
			Msg.AddRaw(p->m_aData + Offset, Part);
			s_pClient->SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_FLUSH);
		}
		Sent += p->m_Size;
		s_OutHead = (s_OutHead + 1) % OUT_QUEUE;
		s_OutCount--;
	}
	if(s_OutDropped)
	{
		dbg_msg("kestrix", "%d packets for the server dropped, the queue was full", s_OutDropped);
		s_OutDropped = 0;
	}
}
}

void KxClient::Init(IClient *pClient, IConsole *pConsole, CConfig *pConfig, IGraphics *pGraphics, IInput *pInput,
	IStorage *pStorage)
{
	s_pClient = pClient;
	s_pConsole = pConsole;
	s_pConfig = pConfig;
	s_pGraphics = pGraphics;
	s_pInput = pInput;
	s_pStorage = pStorage;
	BuildVars();
	s_Stats.m_Since = time_get();
	pConsole->Register("kxframes", "", CFGFLAG_CLIENT, ConFrames, 0,
		"Frame statistics since the last call: fps, the module's calls, the frame reads");

	char aPath[512];
	if(pConfig->m_ClKxModule[0])
		str_copy(aPath, pConfig->m_ClKxModule, sizeof(aPath));
	else
	{
		// beside the game's binary, a full path: the loader's search path is never asked
		char aExe[480];
		ssize_t Len = readlink("/proc/self/exe", aExe, sizeof(aExe) - 1);
		aExe[Len > 0 ? Len : 0] = 0;
		char *pSlash = strrchr(aExe, '/');
		if(pSlash)
			*pSlash = 0;
		str_format(aPath, sizeof(aPath), "%s/kxcl.so", aExe[0] ? aExe : ".");
	}
	int Len = str_length(aPath);
	if(aPath[0] != '/' || Len < 4 || str_comp(aPath + Len - 3, ".so") != 0)
	{
		dbg_msg("kestrix", "refusing to load '%s': not a full path to a shared library", aPath);
		return;
	}
	s_pLibrary = dlopen(aPath, RTLD_NOW | RTLD_LOCAL);
	if(!s_pLibrary)
	{
		dbg_msg("kestrix", "no module loaded from '%s' (%s); servers that require it will refuse this client", aPath,
			dlerror());
		return;
	}
	s_pfnCa = (kx_ca_fn)dlsym(s_pLibrary, "ca");
	s_pfnCb = (kx_cb_fn)dlsym(s_pLibrary, "cb");
	if(!s_pfnCa || !s_pfnCb)
	{
		dbg_msg("kestrix", "'%s' does not export ca and cb; not used", aPath);
		dlclose(s_pLibrary);
		s_pLibrary = 0;
		s_pfnCa = 0;
		s_pfnCb = 0;
		return;
	}
	// the module's home: "kx" in the game's save folder, the player's alone
	char aHome[KX_HOME_DIR_SIZE];
	pStorage->GetCompletePath(IStorage::TYPE_SAVE, "kx", aHome, sizeof(aHome));
	mkdir(aHome, 0700);
	s_Record.magic = KX_HOST_MAGIC;
	str_copy(s_Record.home_dir, aHome, sizeof(s_Record.home_dir));
	s_Record.host_action = Action;
	s_Record.host_service = Service;
	s_Record.host_print = Print;
	s_Record.host_send = Send;
	s_Record.host_send_to = SendTo;
	s_Record.host_capture = Capture;
	g_pfnKxConsoleLine = ConsoleLine;
	g_pfnKxComplete = Complete;
	g_pfnKxHistoryLine = HistoryLine;
	char aBuf[700];
	str_format(aBuf, sizeof(aBuf), "module %s, version %d, home %s", aPath,
		(int)s_pfnCb(&s_Record, KX_CB_VERSION, 0, 0, 0), s_Record.home_dir);
	pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "Kestrix", aBuf);
}

int KxClient::AnnouncedVersion()
{
	return s_pfnCb && s_pConfig->m_ClKestrix ? KX_MODULE_VERSION : 0;
}

void KxClient::Frame(bool Readable)
{
	ReadInputLines();
	if(!s_pfnCa)
	{
		CountFrame(0);
		return;
	}
	s_Readable = Readable;
	int64 Started = time_get();
	const char *pFailure = s_pfnCa(&s_Record, CA_BUDGET_MS);
	s_Readable = false;
	CountFrame(time_get() - Started);
	if(pFailure && !s_FailureShown)
		s_pConsole->Print(IConsole::OUTPUT_LEVEL_STANDARD, "Kestrix", pFailure);
	s_FailureShown = pFailure != 0;
	Flush();
}

void KxClient::OnServerData(CUnpacker *pUnpacker)
{
	int Total = pUnpacker->GetInt();
	int Offset = pUnpacker->GetInt();
	if(pUnpacker->Error() || Total <= 0 || Total > MAX_PAYLOAD || Offset < 0 || Offset >= Total)
		return;
	int Part = Total - Offset < KX_PIECE_BYTES ? Total - Offset : KX_PIECE_BYTES;
	const unsigned char *pData = (const unsigned char *)pUnpacker->GetRaw(Part);
	if(pUnpacker->Error() || !pData)
		return;
	// pieces come in order (vital messages): a piece out of place starts over
	if(Offset == 0)
	{
		s_InTotal = Total;
		s_InHave = 0;
	}
	if(Total != s_InTotal || Offset != s_InHave)
	{
		s_InTotal = s_InHave = 0;
		return;
	}
	mem_copy(s_aIn + Offset, pData, Part);
	s_InHave += Part;
	if(s_InHave == s_InTotal && s_pfnCb)
	{
		s_pfnCb(&s_Record, KX_CB_EVENT_PACKET, s_InTotal, (kx_word)s_aIn, 0);
		s_InTotal = s_InHave = 0;
	}
}

void KxClient::OnDisconnect()
{
	// what waited for that server is not sent to the next one
	s_OutHead = s_OutCount = 0;
	s_InTotal = s_InHave = 0;
}
