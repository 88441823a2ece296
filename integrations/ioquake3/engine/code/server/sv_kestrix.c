/*
===========================================================================
Kestrix integration for ioquake3: the server's hooks.

This file is free software; you can redistribute it and/or modify it under
the terms of the GNU General Public License as published by the Free
Software Foundation; either version 2 of the License, or (at your option)
any later version. See COPYING.txt in integrations/ioquake3.
===========================================================================
*/
// sv_kestrix.c -- the Kestrix peer inside the dedicated server.
//
// The dedicated server built by integrations/ioquake3/build.sh embeds the
// peer (KX_SERVER_PEER, linked by CMake with Kestrix::kxpeer). Clients
// advertise the module with "kxcl" in their userinfo; only they get the
// handshake and svc_kestrix operations. Every other build (the client's
// own server, a plain make) reads and drops what a client sends.

#include "server.h"

#if defined( DEDICATED ) && defined( KX_SERVER_PEER )
#include "sv_kestrix_peer.h"

#define KX_SNAPSHOT_BYTES 3000	// module bytes per snapshot, at most

static cvar_t *sv_kestrix;
static cvar_t *sv_kxRequire;
static cvar_t *sv_kxKick;
static cvar_t *sv_kxRules;
static cvar_t *sv_kxPackages;
static cvar_t *sv_kxAgentVersion;
static cvar_t *sv_kxScreenshotEvery;
static cvar_t *sv_kxScreenshotArea;
static char kx_folder[MAX_OSPATH];

static void SV_Kx_Print( const char *line ) {
	Com_Printf( "%s\n", line );
}

static int SV_Kx_ModuleVersion( const char *userinfo ) {
	return atoi( Info_ValueForKey( userinfo, "kxcl" ) );
}

static void SV_Kx_Configure( void ) {
	kxPeerSettings_t settings;

	settings.folder = kx_folder;
	settings.rules = sv_kxRules->string;
	settings.packages = sv_kxPackages->string;
	settings.agentVersion = sv_kxAgentVersion->integer;
	settings.kick = sv_kxKick->integer;
	settings.screenshotSeconds = sv_kxScreenshotEvery->integer;
	settings.screenshotArea = sv_kxScreenshotArea->string;
	KxPeer_Configure( &settings );
	sv_kxRules->modified = sv_kxPackages->modified = sv_kxAgentVersion->modified = qfalse;
	sv_kxKick->modified = sv_kxScreenshotEvery->modified = sv_kxScreenshotArea->modified = qfalse;
}

static client_t *SV_Kx_ClientArg( void ) {
	const char *arg = Cmd_Argv( 1 );
	int i;

	if ( !arg[0] ) {
		return NULL;
	}
	if ( arg[0] >= '0' && arg[0] <= '9' ) {
		i = atoi( arg );
		if ( i >= 0 && i < sv_maxclients->integer && svs.clients[i].state >= CS_CONNECTED ) {
			return &svs.clients[i];
		}
		return NULL;
	}
	for ( i = 0; i < sv_maxclients->integer; i++ ) {
		if ( svs.clients[i].state >= CS_CONNECTED && !Q_stricmp( svs.clients[i].name, arg ) ) {
			return &svs.clients[i];
		}
	}
	return NULL;
}

static void SV_Kx_Screenshot_f( void ) {
	client_t *cl = SV_Kx_ClientArg();

	if ( !cl ) {
		Com_Printf( "usage: kxscreenshot <client number or name>: no such client\n" );
		return;
	}
	if ( !KxPeer_Screenshot( cl - svs.clients ) ) {
		Com_Printf( "Kestrix: client %d has no Kestrix link yet\n", (int)( cl - svs.clients ) );
	}
}

static void SV_Kx_Clients_f( void ) {
	KxPeer_ListClients();
}

void SV_KxInit( void ) {
	kxPeerHost_t host;
	static const struct {
		cvar_t **var;
		const char *name, *value, *description;
	} settings[] = {
		{ &sv_kxRequire, "sv_kxRequire", "0", "1: clients without the Kestrix module are refused" },
		{ &sv_kxKick, "sv_kxKick", "0", "1: a client that breaks a cvar rule is kicked" },
		{ &sv_kxRules, "sv_kxRules", "cvar_rules.txt", "Cvar rules: a file in <fs_homepath>/kestrix" },
		{ &sv_kxPackages, "sv_kxPackages", "packages", "Signed update packages: a folder in <fs_homepath>/kestrix" },
		{ &sv_kxAgentVersion, "sv_kxAgentVersion", "0", "The agent version clients must run (0: any)" },
		{ &sv_kxScreenshotEvery, "sv_kxScreenshotEvery", "0", "Seconds between screenshots of each client (0: none)" },
		{ &sv_kxScreenshotArea, "sv_kxScreenshotArea", "800 600 50 50 4",
			"W H X Y S of screenshots: area, its position in %, every S-th pixel" },
	};
	size_t i;

	sv_kestrix = Cvar_Get( "sv_kestrix", "1", CVAR_SERVERINFO | CVAR_ROM );
	for ( i = 0; i < ARRAY_LEN( settings ); i++ ) {
		*settings[i].var = Cvar_Get( settings[i].name, settings[i].value, CVAR_ARCHIVE );
		Cvar_SetDescription( *settings[i].var, settings[i].description );
	}

	Com_sprintf( kx_folder, sizeof( kx_folder ), "%s%ckestrix", Cvar_VariableString( "fs_homepath" ), PATH_SEP );
	host.print = SV_Kx_Print;
	KxPeer_Init( &host );
	SV_Kx_Configure();

	Cmd_AddCommand( "kxscreenshot", SV_Kx_Screenshot_f );
	Cmd_AddCommand( "kxclients", SV_Kx_Clients_f );
	Com_Printf( "Kestrix: anti-cheat peer ready, files in %s\n", kx_folder );
}

qboolean SV_KxAdmit( netadr_t from, const char *userinfo ) {
	if ( !sv_kxRequire->integer || SV_Kx_ModuleVersion( userinfo ) > 0 ) {
		return qtrue;
	}
	NET_OutOfBandPrint( NS_SERVER, from, "print\nThis server requires the Kestrix anti-cheat module: "
		"put kxcl.so beside the game and set cl_kestrix 1.\n" );
	Com_Printf( "Kestrix: refused %s (%s): no Kestrix module\n", NET_AdrToStringwPort( from ),
		Info_ValueForKey( userinfo, "name" ) );
	return qfalse;
}

void SV_KxClientConnected( client_t *cl ) {
	KxPeer_ClientConnect( cl - svs.clients, cl->name, NET_AdrToStringwPort( cl->netchan.remoteAddress ),
		SV_Kx_ModuleVersion( cl->userinfo ) );
}

void SV_KxUserinfoChanged( client_t *cl ) {
	KxPeer_ClientInfo( cl - svs.clients, cl->name, SV_Kx_ModuleVersion( cl->userinfo ) );
}

void SV_KxClientBegin( client_t *cl ) {
	if ( cl->netchan.remoteAddress.type != NA_BOT ) {
		KxPeer_ClientBegin( cl - svs.clients );
	}
}

void SV_KxClientDropped( client_t *cl ) {
	KxPeer_ClientDrop( cl - svs.clients );
}

void SV_KxClientData( client_t *cl, msg_t *msg ) {
	byte data[KX_PEER_MAX_PAYLOAD];
	int length = MSG_ReadShort( msg );

	if ( length <= 0 || length > KX_PEER_MAX_PAYLOAD ) {
		// the rest of this packet cannot be read
		msg->readcount = msg->cursize + 1;
		return;
	}
	MSG_ReadData( msg, data, length );
	if ( msg->readcount > msg->cursize ) {
		return;
	}
	KxPeer_ClientData( cl - svs.clients, data, length );
}

void SV_KxWriteSnapshot( client_t *cl, msg_t *msg ) {
	byte data[KX_PEER_MAX_PAYLOAD];
	int written = 0, length;

	if ( !SV_Kx_ModuleVersion( cl->userinfo ) ) {
		return;
	}
	while ( written < KX_SNAPSHOT_BYTES && msg->cursize + KX_PEER_MAX_PAYLOAD + 16 < msg->maxsize ) {
		length = KxPeer_NextPayload( cl - svs.clients, data, sizeof( data ) );
		if ( length <= 0 ) {
			break;
		}
		MSG_WriteByte( msg, svc_kestrix );
		MSG_WriteShort( msg, length );
		MSG_WriteData( msg, data, length );
		written += length;
	}
}

void SV_KxFrame( void ) {
	int client;
	char reason[256];

	if ( sv_kxRules->modified || sv_kxPackages->modified || sv_kxAgentVersion->modified || sv_kxKick->modified ||
		sv_kxScreenshotEvery->modified || sv_kxScreenshotArea->modified ) {
		SV_Kx_Configure();
	}
	KxPeer_Frame( Sys_Milliseconds() );
	while ( KxPeer_NextKick( &client, reason, sizeof( reason ) ) ) {
		if ( client >= 0 && client < sv_maxclients->integer && svs.clients[client].state >= CS_CONNECTED ) {
			Com_Printf( "Kestrix: kicking client %d (%s): %s\n", client, svs.clients[client].name, reason );
			SV_DropClient( &svs.clients[client], reason );
		}
	}
}

#else

// No peer in this build: nothing is asked of clients, and whatever a client
// sends anyway is read past.

void SV_KxInit( void ) {
}

qboolean SV_KxAdmit( netadr_t from, const char *userinfo ) {
	(void)from;
	(void)userinfo;
	return qtrue;
}

void SV_KxClientConnected( client_t *cl ) {
	(void)cl;
}

void SV_KxUserinfoChanged( client_t *cl ) {
	(void)cl;
}

void SV_KxClientBegin( client_t *cl ) {
	(void)cl;
}

void SV_KxClientDropped( client_t *cl ) {
	(void)cl;
}

void SV_KxClientData( client_t *cl, msg_t *msg ) {
	byte data[2048];
	int length = MSG_ReadShort( msg );
	(void)cl;
	if ( length <= 0 || length > (int)sizeof( data ) ) {
		msg->readcount = msg->cursize + 1;
		return;
	}
	MSG_ReadData( msg, data, length );
}

void SV_KxWriteSnapshot( client_t *cl, msg_t *msg ) {
	(void)cl;
	(void)msg;
}

void SV_KxFrame( void ) {
}

#endif
