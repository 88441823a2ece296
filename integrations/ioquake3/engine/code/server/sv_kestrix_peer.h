/*
===========================================================================
Kestrix integration for ioquake3: the dedicated server's anti-cheat side.

This file is free software; you can redistribute it and/or modify it under
the terms of the GNU General Public License as published by the Free
Software Foundation; either version 2 of the License, or (at your option)
any later version. See COPYING.txt in integrations/ioquake3.
===========================================================================
*/
// sv_kestrix_peer.h -- the C face of the Kestrix peer inside ioq3ded.
//
// sv_kestrix.c (engine side, C) calls these; integrations/ioquake3/server/
// sv_kestrix_peer.cpp implements them with the Kestrix peer library
// (Kestrix::kxpeer). Clients are numbered as the engine's slots. Nothing
// here calls back into the engine except through kxPeerHost_t.
#ifndef SV_KESTRIX_PEER_H
#define SV_KESTRIX_PEER_H

#ifdef __cplusplus
extern "C" {
#endif

#define KX_PEER_MAX_PAYLOAD 2048

typedef struct {
	// one line for the server's log, without its line break
	void (*print)( const char *line );
} kxPeerHost_t;

typedef struct {
	const char *folder;        // absolute: <fs_homepath>/kestrix; every file below it
	const char *rules;         // cvar rules: a file name in folder, "" for none
	const char *packages;      // signed update packages: a folder name in folder, "" for none
	int agentVersion;          // the agent version clients must run, 0 for any
	int kick;                  // 1: a client that breaks a rule is kicked
	int screenshotSeconds;     // a screenshot of each client this often, 0 for none
	const char *screenshotArea; // "W H X Y S" of server screenshots
} kxPeerSettings_t;

void KxPeer_Init( const kxPeerHost_t *host );
// Takes the settings again (the cvars changed): rules are read and sent anew.
void KxPeer_Configure( const kxPeerSettings_t *settings );

// A client took the slot (also when it connected again without leaving):
// whatever the slot held is forgotten. moduleVersion is 0 without a module.
void KxPeer_ClientConnect( int client, const char *name, const char *address, int moduleVersion );
// Its userinfo changed.
void KxPeer_ClientInfo( int client, const char *name, int moduleVersion );
// The client entered the world: the handshake starts (or goes on).
void KxPeer_ClientBegin( int client );
void KxPeer_ClientDrop( int client );
// The payload of one clc_kestrix operation.
void KxPeer_ClientData( int client, const unsigned char *data, int length );

// Once per server frame, with a millisecond clock.
void KxPeer_Frame( int msec );
// Next payload for svc_kestrix to this client, at most max bytes: its
// length, 0 when none waits.
int KxPeer_NextPayload( int client, unsigned char *data, int max );
// Next client to kick and why: 1 when there is one.
int KxPeer_NextKick( int *client, char *reason, int size );

// A screenshot of the client, saved under folder/screenshots: 1 when asked.
int KxPeer_Screenshot( int client );
// Prints one line per connected client.
void KxPeer_ListClients( void );

#ifdef __cplusplus
}
#endif

#endif
