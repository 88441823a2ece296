/* Kestrix integration for Teeworlds (zlib licence, see license.txt in integrations/teeworlds). */
#ifndef ENGINE_CLIENT_KESTRIX_H
#define ENGINE_CLIENT_KESTRIX_H

class CUnpacker;

// The client as a host of the Kestrix module (kxcl.so). CClient::Run calls
// Init once its sockets are open, Frame once per client frame (Readable:
// the finished frame is still in the back buffer, before the swap), and
// OnServerData for each NETMSG_KESTRIX piece.
namespace KxClient
{
	void Init(class IClient *pClient, class IConsole *pConsole, class CConfig *pConfig, class IGraphics *pGraphics,
		class IInput *pInput, class IStorage *pStorage);
	void Frame(bool Readable);
	void OnServerData(CUnpacker *pUnpacker);
	void OnDisconnect();
	// the version the client announces in its info message (0: no module running)
	int AnnouncedVersion();
}

#endif
