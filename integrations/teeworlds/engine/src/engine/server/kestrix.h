/* Kestrix integration for Teeworlds (zlib licence, see license.txt in integrations/teeworlds). */
#ifndef ENGINE_SERVER_KESTRIX_H
#define ENGINE_SERVER_KESTRIX_H

class CUnpacker;

// The server's anti-cheat side: the session engine of the Kestrix server
// SDK (kestrix/server.h), driven from CServer. Its files are under the
// server's save folder, in "kestrix": cvar_rules.txt, packages/, screenshots/.
namespace KxServer
{
	void Init(class CServer *pServer);
	void Shutdown();
	// a client's info message was accepted; why to refuse it, or null
	const char *OnInfo(int ClientID, int ModuleVersion);
	void OnEnterGame(int ClientID, const char *pName, const char *pAddress);
	void OnDrop(int ClientID);
	void OnClientData(int ClientID, CUnpacker *pUnpacker);
	// beside PumpNetwork: the engine's frame, its payloads and events
	void Tick();
}

#endif
