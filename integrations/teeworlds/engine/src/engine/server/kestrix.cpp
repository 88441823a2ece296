/* Kestrix integration for Teeworlds (zlib licence, see license.txt in integrations/teeworlds). */
// The session engine runs through its C API only. Payloads travel as the
// system message NETMSG_KESTRIX, cut into pieces that fit a chunk (a piece:
// total size, offset, bytes); vital messages share a 32 KiB resend buffer
// per connection, so each client gets a bounded number of bytes per tick.
#include <stdlib.h>
#include <string.h>

#include <base/system.h>
#include <engine/config.h>
#include <engine/console.h>
#include <engine/engine.h>
#include <engine/map.h>
#include <engine/masterserver.h>
#include <engine/server.h>
#include <engine/storage.h>
#include <engine/shared/config.h>
#include <engine/shared/demo.h>
#include <engine/shared/econ.h>
#include <engine/shared/mapchecker.h>
#include <engine/shared/netban.h>
#include <engine/shared/network.h>
#include <engine/shared/packer.h>
#include <engine/shared/protocol.h>
#include <engine/shared/snapshot.h>

#include "register.h"
#include "server.h"
#include "kestrix.h"

#include <kestrix/server.h>

namespace
{
enum
{
	OUT_BYTES_PER_TICK = 6144,
};

struct CSlot
{
	int m_ModuleVersion; // announced in its info message
	bool m_Entered;
	unsigned char m_aIn[KX_PIECE_TOTAL_MAX];
	int m_InTotal, m_InHave;
};

CServer *s_pServer;
kx_server *s_pKx;
CSlot s_aSlots[MAX_CLIENTS];
char s_aFolder[512];
int s_LastPeriod = -1;
int s_LastKick = -1;
int s_LastKickOnFinding = -1;
int s_LastAgent = -1;
char s_aLastSignatures[128] = {1};

void Log(const char *pText)
{
	s_pServer->Console()->Print(IConsole::OUTPUT_LEVEL_STANDARD, "kestrix", pText);
}

void ApplySettings()
{
	CConfig *pConfig = s_pServer->Config();
	if(pConfig->m_SvKxScreenshotPeriod == s_LastPeriod && pConfig->m_SvKxKick == s_LastKick &&
		pConfig->m_SvKxKickOnFinding == s_LastKickOnFinding && pConfig->m_SvKxAgentVersion == s_LastAgent &&
		str_comp(pConfig->m_SvKxSignatures, s_aLastSignatures) == 0)
		return;
	s_LastPeriod = pConfig->m_SvKxScreenshotPeriod;
	s_LastKick = pConfig->m_SvKxKick;
	s_LastKickOnFinding = pConfig->m_SvKxKickOnFinding;
	s_LastAgent = pConfig->m_SvKxAgentVersion;
	str_copy(s_aLastSignatures, pConfig->m_SvKxSignatures, sizeof(s_aLastSignatures));
	kx_server_settings Settings;
	kx_server_default_settings(&Settings);
	char aRules[600], aShots[600], aPackages[600], aSignatures[800];
	// the signatures file is a plain name in the folder: the setting can
	// point the server at no other file
	const char *pName = s_aLastSignatures;
	const bool PlainName = pName[0] && str_comp(pName, ".") != 0 && str_comp(pName, "..") != 0 &&
		!str_find(pName, "/") && !str_find(pName, "\\");
	if(pName[0] && !PlainName)
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "sv_kx_signatures '%s' is not a file name in the kestrix folder; none used", pName);
		Log(aBuf);
	}
	str_format(aSignatures, sizeof(aSignatures), "%s/%s", s_aFolder, pName);
	IOHANDLE Signatures = PlainName ? io_open(aSignatures, IOFLAG_READ) : 0;
	if(Signatures)
		io_close(Signatures);
	str_format(aRules, sizeof(aRules), "%s/cvar_rules.txt", s_aFolder);
	str_format(aShots, sizeof(aShots), "%s/screenshots", s_aFolder);
	str_format(aPackages, sizeof(aPackages), "%s/packages", s_aFolder);
	IOHANDLE File = io_open(aRules, IOFLAG_READ);
	if(File)
		io_close(File);
	Settings.max_clients = MAX_CLIENTS;
	Settings.rules_file = File ? aRules : 0;
	Settings.screenshot_folder = aShots;
	Settings.package_folder = aPackages;
	Settings.signatures_file = Signatures ? aSignatures : 0;
	Settings.kick_on_violation = s_LastKick;
	Settings.kick_on_finding = s_LastKickOnFinding;
	Settings.agent_version = s_LastAgent;
	Settings.screenshot_period_ms = (uint32_t)s_LastPeriod * 1000u;
	kx_server_error Error = s_pKx ? kx_server_update_settings(s_pKx, &Settings) : kx_server_create(&Settings, &s_pKx);
	if(Error != KX_SERVER_OK)
	{
		char aBuf[256];
		str_format(aBuf, sizeof(aBuf), "the anti-cheat side did not take its settings: %s", kx_server_error_text(Error));
		Log(aBuf);
	}
}

void OnEvent(const kx_server_event *pEvent)
{
	char aBuf[1400];
	switch(pEvent->kind)
	{
	case KX_SERVER_EVENT_CONNECTED:
	case KX_SERVER_EVENT_VIOLATION:
	case KX_SERVER_EVENT_SCREENSHOT:
	case KX_SERVER_EVENT_FINDING:
		// the engine's own log lines tell these
		return;
	case KX_SERVER_EVENT_KICK:
		str_format(aBuf, sizeof(aBuf), "cid=%d kicked: %s", pEvent->slot, pEvent->text);
		Log(aBuf);
		if(pEvent->slot >= 0 && pEvent->slot < MAX_CLIENTS)
			s_pServer->Kick(pEvent->slot, pEvent->text);
		return;
	case KX_SERVER_EVENT_UPDATE_DELIVERED:
		str_format(aBuf, sizeof(aBuf), "cid=%d update delivered: %s, agent %d, %d piece requests", pEvent->slot,
			pEvent->name, pEvent->number, pEvent->code);
		break;
	case KX_SERVER_EVENT_CVAR_VALUE:
		str_format(aBuf, sizeof(aBuf), "cid=%d cvar %s = %s", pEvent->slot, pEvent->name, pEvent->value);
		break;
	case KX_SERVER_EVENT_BINDINGS:
		str_format(aBuf, sizeof(aBuf), "cid=%d %d bindings: %s", pEvent->slot, pEvent->number, pEvent->text);
		break;
	case KX_SERVER_EVENT_RESTARTED:
		str_format(aBuf, sizeof(aBuf), "cid=%d the module restarted: handshake again", pEvent->slot);
		break;
	case KX_SERVER_EVENT_LOG:
		str_format(aBuf, sizeof(aBuf), "%s", pEvent->text);
		break;
	default:
		str_format(aBuf, sizeof(aBuf), "cid=%d event %d: %s", pEvent->slot, (int)pEvent->kind, pEvent->text);
		break;
	}
	Log(aBuf);
}

int SlotArgument(IConsole::IResult *pResult)
{
	int ClientID = pResult->GetInteger(0);
	if(ClientID < 0 || ClientID >= MAX_CLIENTS || !s_aSlots[ClientID].m_Entered)
	{
		Log("no client with the module in that slot");
		return -1;
	}
	return ClientID;
}

void ConScreenshot(IConsole::IResult *pResult, void *pUser)
{
	int ClientID = SlotArgument(pResult);
	if(ClientID < 0)
		return;
	int Number = 0;
	kx_server_error Error = kx_server_request_screenshot(s_pKx, ClientID, &Number);
	char aBuf[128];
	if(Error == KX_SERVER_OK)
		str_format(aBuf, sizeof(aBuf), "cid=%d screenshot %d requested", ClientID, Number);
	else
		str_format(aBuf, sizeof(aBuf), "cid=%d screenshot not requested: %s", ClientID, kx_server_error_text(Error));
	Log(aBuf);
}

void ConCvar(IConsole::IResult *pResult, void *pUser)
{
	int ClientID = SlotArgument(pResult);
	if(ClientID >= 0)
		kx_server_query_cvar(s_pKx, ClientID, pResult->GetString(1));
}

void ConBindings(IConsole::IResult *pResult, void *pUser)
{
	int ClientID = SlotArgument(pResult);
	if(ClientID >= 0)
		kx_server_query_bindings(s_pKx, ClientID, pResult->NumArguments() > 1 ? pResult->GetString(1) : "");
}

void ConClients(IConsole::IResult *pResult, void *pUser)
{
	int Shown = 0;
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(s_pServer->ClientIngame(i) == false && !s_aSlots[i].m_Entered)
			continue;
		char aBuf[512];
		kx_server_client_state State;
		mem_zero(&State, sizeof(State));
		State.struct_size = sizeof(State);
		if(s_aSlots[i].m_Entered && kx_server_client_info(s_pKx, i, &State) == KX_SERVER_OK)
			str_format(aBuf, sizeof(aBuf), "cid=%d name='%s' module %d %s, violations %u, screenshots %u, package '%s'", i,
				s_pServer->ClientName(i), s_aSlots[i].m_ModuleVersion, State.linked ? "linked" : "not linked yet",
				State.violations, State.screenshots_saved, State.delivered_package);
		else
			str_format(aBuf, sizeof(aBuf), "cid=%d name='%s' without the module", i, s_pServer->ClientName(i));
		Log(aBuf);
		Shown++;
	}
	if(!Shown)
		Log("no clients");
}

void ConRules(IConsole::IResult *pResult, void *pUser)
{
	char aPath[600];
	str_format(aPath, sizeof(aPath), "%s/cvar_rules.txt", s_aFolder);
	int Line = 0;
	kx_server_error Error = kx_server_load_rules(s_pKx, aPath, &Line);
	char aBuf[700];
	if(Error == KX_SERVER_OK)
		str_format(aBuf, sizeof(aBuf), "rules read from %s", aPath);
	else
		str_format(aBuf, sizeof(aBuf), "rules of %s not taken: %s (line %d)", aPath, kx_server_error_text(Error), Line);
	Log(aBuf);
}
}

void KxServer::Init(CServer *pServer)
{
	s_pServer = pServer;
	mem_zero(s_aSlots, sizeof(s_aSlots));
	pServer->Storage()->GetCompletePath(IStorage::TYPE_SAVE, "kestrix", s_aFolder, sizeof(s_aFolder));
	fs_makedir(s_aFolder);
	ApplySettings();
	if(!s_pKx)
		return;
	IConsole *pConsole = pServer->Console();
	pConsole->Register("kx_screenshot", "i[id]", CFGFLAG_SERVER, ConScreenshot, 0, "Kestrix: a screenshot of a client");
	pConsole->Register("kx_cvar", "i[id] s[name]", CFGFLAG_SERVER, ConCvar, 0, "Kestrix: a client's cvar value");
	pConsole->Register("kx_bindings", "i[id] ?s[text]", CFGFLAG_SERVER, ConBindings, 0, "Kestrix: a client's key bindings");
	pConsole->Register("kx_clients", "", CFGFLAG_SERVER, ConClients, 0, "Kestrix: the clients and their links");
	pConsole->Register("kx_rules", "", CFGFLAG_SERVER, ConRules, 0, "Kestrix: read the cvar rules again");
	char aBuf[700];
	str_format(aBuf, sizeof(aBuf), "anti-cheat side %s, files in %s", kx_server_version(), s_aFolder);
	Log(aBuf);
}

void KxServer::Shutdown()
{
	kx_server_destroy(s_pKx);
	s_pKx = 0;
}

const char *KxServer::OnInfo(int ClientID, int ModuleVersion)
{
	s_aSlots[ClientID].m_ModuleVersion = ModuleVersion > 0 ? ModuleVersion : 0;
	if(s_pServer->Config()->m_SvKxRequired && ModuleVersion <= 0)
		return "This server requires the Kestrix anti-cheat module (a client with kxcl.so, cl_kestrix 1)";
	return 0;
}

void KxServer::OnEnterGame(int ClientID, const char *pName, const char *pAddress)
{
	if(!s_pKx || s_aSlots[ClientID].m_ModuleVersion <= 0 || s_aSlots[ClientID].m_Entered)
		return;
	s_aSlots[ClientID].m_Entered = true;
	s_aSlots[ClientID].m_InTotal = s_aSlots[ClientID].m_InHave = 0;
	kx_server_client_entered(s_pKx, ClientID, pName, pAddress);
}

void KxServer::OnDrop(int ClientID)
{
	if(s_pKx && s_aSlots[ClientID].m_Entered)
		kx_server_client_left(s_pKx, ClientID);
	s_aSlots[ClientID].m_Entered = false;
	s_aSlots[ClientID].m_ModuleVersion = 0;
	s_aSlots[ClientID].m_InTotal = s_aSlots[ClientID].m_InHave = 0;
}

void KxServer::OnClientData(int ClientID, CUnpacker *pUnpacker)
{
	CSlot *pSlot = &s_aSlots[ClientID];
	int Total = pUnpacker->GetInt();
	int Offset = pUnpacker->GetInt();
	if(!s_pKx || !pSlot->m_Entered || pUnpacker->Error() || Total <= 0 || Total > KX_PIECE_TOTAL_MAX || Offset < 0 ||
		Offset >= Total)
		return;
	int Part = Total - Offset < KX_PIECE_BYTES ? Total - Offset : KX_PIECE_BYTES;
	const unsigned char *pData = (const unsigned char *)pUnpacker->GetRaw(Part);
	if(pUnpacker->Error() || !pData)
		return;
	// pieces come in order (vital messages): one out of place starts over
	if(Offset == 0)
	{
		pSlot->m_InTotal = Total;
		pSlot->m_InHave = 0;
	}
	if(Total != pSlot->m_InTotal || Offset != pSlot->m_InHave)
	{
		pSlot->m_InTotal = pSlot->m_InHave = 0;
		return;
	}
	mem_copy(pSlot->m_aIn + Offset, pData, Part);
	pSlot->m_InHave += Part;
	if(pSlot->m_InHave == pSlot->m_InTotal)
	{
		kx_server_client_payload(s_pKx, ClientID, pSlot->m_aIn, pSlot->m_InTotal);
		pSlot->m_InTotal = pSlot->m_InHave = 0;
	}
}

void KxServer::Tick()
{
	if(!s_pKx)
		return;
	ApplySettings();
	kx_server_frame(s_pKx, (uint64_t)(time_get() * 1000 / time_freq()));
	static unsigned char s_aBuf[KX_SERVER_MAX_PAYLOAD];
	for(int i = 0; i < MAX_CLIENTS; i++)
	{
		if(!s_aSlots[i].m_Entered)
			continue;
		int Sent = 0;
		size_t Size = 0;
		while(Sent < OUT_BYTES_PER_TICK &&
			kx_server_next_payload_for(s_pKx, i, s_aBuf, sizeof(s_aBuf), &Size) == KX_SERVER_OK)
		{
			for(int Offset = 0; Offset < (int)Size; Offset += KX_PIECE_BYTES)
			{
				int Part = (int)Size - Offset < KX_PIECE_BYTES ? (int)Size - Offset : KX_PIECE_BYTES;
				CMsgPacker Msg(NETMSG_KESTRIX, true);
				Msg.AddInt((int)Size);
				Msg.AddInt(Offset);
				Msg.AddRaw(s_aBuf + Offset, Part);
				s_pServer->SendMsg(&Msg, MSGFLAG_VITAL | MSGFLAG_FLUSH, i);
			}
			Sent += (int)Size;
		}
	}
	kx_server_event Event;
	while(kx_server_next_event(s_pKx, &Event) == KX_SERVER_OK)
		OnEvent(&Event);
}
