/*
===========================================================================
Kestrix integration for ioquake3: the server's hooks.

This file is free software; you can redistribute it and/or modify it under
the terms of the GNU General Public License as published by the Free
Software Foundation; either version 2 of the License, or (at your option)
any later version. See COPYING.txt in integrations/ioquake3.
===========================================================================
*/
// sv_kestrix.c -- the Kestrix anti-cheat side inside the dedicated server.
//
// With USE_KESTRIX_SERVER=1 the dedicated server links the Kestrix server
// SDK (kestrix/server.h, found by pkg-config), which runs every client's
// anti-cheat session; this file only carries its bytes and acts on its
// events. Clients advertise the module with "kxcl" in their userinfo; only
// they are handed to the SDK and get svc_kestrix operations. Every other
// build (the client's own server, a plain make) reads and drops what a
// client sends.

#include "server.h"

#if defined( DEDICATED ) && defined( USE_KESTRIX_SERVER )
#include <kestrix/server.h>

#define KX_SNAPSHOT_BYTES 3000	// module bytes per snapshot, at most
#define KX_MAX_PAYLOAD 2048		// one clc_kestrix or svc_kestrix payload; the module's frames are smaller

static cvar_t *sv_kestrix;
static cvar_t *sv_kxRequire;
static cvar_t *sv_kxKick;
static cvar_t *sv_kxKickOnFinding;
static cvar_t *sv_kxRules;
static cvar_t *sv_kxSignatures;
static cvar_t *sv_kxPackages;
static cvar_t *sv_kxAgentVersion;
static cvar_t *sv_kxScreenshotEvery;
static cvar_t *sv_kxScreenshotArea;
static cvar_t *sv_kxScanEvery;

static kx_server *kx_sdk;
static char kx_folder[MAX_OSPATH];
static char kx_screenshots[MAX_OSPATH];
static char kx_packages[MAX_OSPATH];
static qboolean kx_saidNoModule[MAX_CLIENTS];

static int SV_Kx_ModuleVersion( const char *userinfo ) {
	return atoi( Info_ValueForKey( userinfo, "kxcl" ) );
}

// The player's name without colours, as the logs show it.
static const char *SV_Kx_Name( const client_t *cl ) {
	static char name[MAX_NAME_LENGTH];

	Q_strncpyz( name, cl->name, sizeof( name ) );
	return Q_CleanStr( name );
}

static const char *SV_Kx_Who( int slot ) {
	return va( "client %d (%s)", slot, SV_Kx_Name( &svs.clients[slot] ) );
}

// A file named by a cvar lives in the folder: a plain name only, so that a
// cvar cannot point the server at any other file. NULL for none.
static const char *SV_Kx_File( const char *cvarName, const char *name, char *path, int size ) {
	if ( !name[0] ) {
		return NULL;
	}
	if ( !strcmp( name, "." ) || !strcmp( name, ".." ) || strchr( name, '/' ) || strchr( name, '\\' ) ) {
		Com_Printf( "Kestrix: %s \"%s\" is not a file name in %s; none used\n", cvarName, name, kx_folder );
		return NULL;
	}
	Com_sprintf( path, size, "%s%c%s", kx_folder, PATH_SEP, name );
	return path;
}

typedef kx_server_error ( *kxLoad_t )( kx_server *server, const char *path, int *errorLine );
typedef kx_server_error ( *kxSet_t )( kx_server *server, const char *text, int *errorLine );

// The rules or signatures file that a cvar names; what cannot be read
// leaves none, a line that does not read leaves the old ones.
static void SV_Kx_Load( const cvar_t *var, const char *what, kxLoad_t load, kxSet_t set ) {
	char path[MAX_OSPATH];
	int line = 0;
	kx_server_error error;

	if ( !SV_Kx_File( var->name, var->string, path, sizeof( path ) ) ) {
		set( kx_sdk, "", NULL );
		return;
	}
	error = load( kx_sdk, path, &line );
	if ( error == KX_SERVER_ERROR_FORMAT ) {
		Com_Printf( "Kestrix: %s:%d does not read as %s; they are unchanged\n", path, line, what );
	} else if ( error ) {
		Com_Printf( "Kestrix: no %s from %s (%s)\n", what, path, kx_server_error_text( error ) );
		set( kx_sdk, "", NULL );
	}
}

static void SV_Kx_LoadRules( void ) {
	SV_Kx_Load( sv_kxRules, "cvar rules", kx_server_load_rules, kx_server_set_rules );
}

static void SV_Kx_LoadSignatures( void ) {
	SV_Kx_Load( sv_kxSignatures, "scan signatures", kx_server_load_signatures, kx_server_set_signatures );
}

// The settings that the cvars give; files are read apart.
static void SV_Kx_Settings( kx_server_settings *settings ) {
	int area[5];

	kx_server_default_settings( settings );
	settings->max_clients = MAX_CLIENTS;
	settings->screenshot_folder = kx_screenshots;
	settings->package_folder = SV_Kx_File( "sv_kxPackages", sv_kxPackages->string, kx_packages, sizeof( kx_packages ) );
	settings->agent_version = sv_kxAgentVersion->integer;
	settings->kick_on_violation = sv_kxKick->integer != 0;
	settings->kick_on_finding = sv_kxKickOnFinding->integer != 0;
	settings->screenshot_period_ms = sv_kxScreenshotEvery->integer > 0 ? sv_kxScreenshotEvery->integer * 1000u : 0;
	settings->scan_period_ms = sv_kxScanEvery->integer > 0 ? sv_kxScanEvery->integer * 1000u : 0;
	if ( sscanf( sv_kxScreenshotArea->string, "%d %d %d %d %d", &area[0], &area[1], &area[2], &area[3], &area[4] ) == 5 ) {
		Com_Memcpy( settings->screenshot_area, area, sizeof( area ) );
	}
}

static void SV_Kx_Unmodified( void ) {
	sv_kxRules->modified = sv_kxSignatures->modified = sv_kxPackages->modified = sv_kxAgentVersion->modified = qfalse;
	sv_kxKick->modified = sv_kxKickOnFinding->modified = sv_kxScreenshotEvery->modified = qfalse;
	sv_kxScreenshotArea->modified = qfalse;
	sv_kxScanEvery->modified = qfalse;
}

// The cvars changed: the SDK takes the new settings (a new agent version
// starts every client's handshake again) and reads the files again.
static void SV_Kx_Configure( void ) {
	kx_server_settings settings;
	kx_server_error error;

	if ( sv_kxPackages->modified || sv_kxKick->modified || sv_kxKickOnFinding->modified || sv_kxScreenshotEvery->modified ||
		sv_kxScreenshotArea->modified || sv_kxScanEvery->modified || sv_kxAgentVersion->modified ) {
		SV_Kx_Settings( &settings );
		error = kx_server_update_settings( kx_sdk, &settings );
		if ( error ) {
			Com_Printf( "Kestrix: the new settings are refused: %s\n", kx_server_error_text( error ) );
		}
	}
	if ( sv_kxRules->modified ) {
		SV_Kx_LoadRules();
	}
	if ( sv_kxSignatures->modified ) {
		SV_Kx_LoadSignatures();
	}
	SV_Kx_Unmodified();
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

// Why a request for this client was refused, in the operator's words.
static void SV_Kx_Refused( client_t *cl, kx_server_error error ) {
	int slot = cl - svs.clients;

	if ( !SV_Kx_ModuleVersion( cl->userinfo ) ) {
		Com_Printf( "Kestrix: %s runs no Kestrix module\n", SV_Kx_Who( slot ) );
	} else if ( error == KX_SERVER_ERROR_NOT_LINKED || error == KX_SERVER_ERROR_NO_CLIENT ) {
		Com_Printf( "Kestrix: %s has not finished the Kestrix handshake yet\n", SV_Kx_Who( slot ) );
	} else {
		Com_Printf( "Kestrix: %s: %s\n", SV_Kx_Who( slot ), kx_server_error_text( error ) );
	}
}

static void SV_Kx_Screenshot_f( void ) {
	client_t *cl = SV_Kx_ClientArg();
	kx_server_error error;

	if ( !cl ) {
		Com_Printf( "usage: kxscreenshot <client number or name>: no such client\n" );
		return;
	}
	error = kx_server_request_screenshot( kx_sdk, cl - svs.clients, NULL );
	if ( error ) {
		SV_Kx_Refused( cl, error );
	}
}

static void SV_Kx_Scan_f( void ) {
	client_t *cl = SV_Kx_ClientArg();
	kx_server_error error;

	if ( !cl || Cmd_Argc() < 3 ) {
		Com_Printf( "usage: kxscan <client number or name> <scan> [argument]: modules, module-list, memory, "
			"tracer, preload, wxmemory, code-diff, interposed, processes, driver, all, module-facts, summary, "
			"memory-digest, drives, drive-digest, folder\n" );
		return;
	}
	error = kx_server_request_scan( kx_sdk, cl - svs.clients, Cmd_Argv( 2 ), Cmd_Argc() > 3 ? Cmd_ArgsFrom( 3 ) : NULL );
	if ( error ) {
		SV_Kx_Refused( cl, error );
	}
}

static void SV_Kx_Clients_f( void ) {
	kx_server_client_state state;
	int i, version, listed = 0;
	char name[MAX_NAME_LENGTH];

	for ( i = 0; i < sv_maxclients->integer; i++ ) {
		client_t *cl = &svs.clients[i];
		if ( cl->state < CS_CONNECTED ) {
			continue;
		}
		listed++;
		Q_strncpyz( name, cl->name, sizeof( name ) );
		Q_CleanStr( name );
		version = SV_Kx_ModuleVersion( cl->userinfo );
		Com_Memset( &state, 0, sizeof( state ) );
		state.struct_size = sizeof( state );
		if ( !version ) {
			Com_Printf( "Kestrix: %2d %-20s %-21s no module\n", i, name, NET_AdrToStringwPort( cl->netchan.remoteAddress ) );
			continue;
		}
		kx_server_client_info( kx_sdk, i, &state );
		Com_Printf( "Kestrix: %2d %-20s %-21s module %d.%03d, %s, %u violation%s%s%s%s, %u screenshot%s, %u finding%s\n",
			i, name, NET_AdrToStringwPort( cl->netchan.remoteAddress ), version / 1000, version % 1000,
			!state.entered ? "not in the world yet" : state.linked ? va( "agent %d, linked", state.agent_version ) :
			"handshake pending", state.violations, state.violations == 1 ? "" : "s",
			state.last_violation[0] ? " (last " : "", state.last_violation, state.last_violation[0] ? ")" : "",
			state.screenshots_saved, state.screenshots_saved == 1 ? "" : "s", state.findings,
			state.findings == 1 ? "" : "s" );
	}
	if ( !listed ) {
		Com_Printf( "Kestrix: no clients\n" );
	}
}

static void SV_Kx_Events( void );

void SV_KxInit( void ) {
	static const struct {
		cvar_t **var;
		const char *name, *value, *description;
	} settings[] = {
		{ &sv_kxRequire, "sv_kxRequire", "0", "1: clients without the Kestrix module are refused" },
		{ &sv_kxKick, "sv_kxKick", "0", "1: a client that breaks a cvar rule is kicked" },
		{ &sv_kxKickOnFinding, "sv_kxKickOnFinding", "0",
			"1: a client whose protection scan finds a cheat is kicked (information reports never kick)" },
		{ &sv_kxRules, "sv_kxRules", "cvar_rules.txt", "Cvar rules: a file in <fs_homepath>/kestrix" },
		{ &sv_kxSignatures, "sv_kxSignatures", "scan_signatures.txt",
			"Scan signature records sent to every client: a file in <fs_homepath>/kestrix" },
		{ &sv_kxPackages, "sv_kxPackages", "packages", "Signed update packages: a folder in <fs_homepath>/kestrix" },
		{ &sv_kxAgentVersion, "sv_kxAgentVersion", "0", "The agent version clients must run (0: any)" },
		{ &sv_kxScreenshotEvery, "sv_kxScreenshotEvery", "0", "Seconds between screenshots of each client (0: none)" },
		{ &sv_kxScreenshotArea, "sv_kxScreenshotArea", "800 600 50 50 4",
			"W H X Y S of screenshots: area, its position in %, every S-th pixel" },
		{ &sv_kxScanEvery, "sv_kxScanEvery", "300", "Seconds between full protection scans of each client (0: none)" },
	};
	kx_server_settings sdk;
	kx_server_error error;
	size_t i;

	sv_kestrix = Cvar_Get( "sv_kestrix", "1", CVAR_SERVERINFO | CVAR_ROM );
	for ( i = 0; i < ARRAY_LEN( settings ); i++ ) {
		*settings[i].var = Cvar_Get( settings[i].name, settings[i].value, CVAR_ARCHIVE );
		Cvar_SetDescription( *settings[i].var, settings[i].description );
	}
	if ( kx_server_abi_version() != KX_SERVER_ABI_VERSION ) {
		Com_Printf( "Kestrix: the server SDK speaks ABI %u, this server %d: no anti-cheat\n",
			(unsigned)kx_server_abi_version(), KX_SERVER_ABI_VERSION );
		return;
	}

	Com_sprintf( kx_folder, sizeof( kx_folder ), "%s%ckestrix", Cvar_VariableString( "fs_homepath" ), PATH_SEP );
	Com_sprintf( kx_screenshots, sizeof( kx_screenshots ), "%s%cscreenshots", kx_folder, PATH_SEP );
	Sys_Mkdir( kx_folder );
	SV_Kx_Settings( &sdk );
	error = kx_server_create( &sdk, &kx_sdk );
	if ( error ) {
		Com_Printf( "Kestrix: the server SDK did not start: %s\n", kx_server_error_text( error ) );
		return;
	}
	SV_Kx_LoadRules();
	SV_Kx_LoadSignatures();
	SV_Kx_Unmodified();

	Cmd_AddCommand( "kxscreenshot", SV_Kx_Screenshot_f );
	Cmd_AddCommand( "kxscan", SV_Kx_Scan_f );
	Cmd_AddCommand( "kxclients", SV_Kx_Clients_f );
	SV_Kx_Events();
	Com_Printf( "Kestrix: anti-cheat ready (server SDK %s), files in %s\n", kx_server_version(), kx_folder );
}

#define KX_REFUSALS_LOGGED 10		// refusal lines a minute; the rest are counted
#define KX_REFUSAL_WINDOW 60000

// Called once the address answered its challenge, so that a forged sender
// gets neither the answer nor a line; the lines are bounded all the same.
qboolean SV_KxAdmit( netadr_t from, const char *userinfo ) {
	static int windowStart, logged, unlogged;
	int now;

	if ( !sv_kxRequire->integer || SV_Kx_ModuleVersion( userinfo ) > 0 ) {
		return qtrue;
	}
	NET_OutOfBandPrint( NS_SERVER, from, "print\nThis server requires the Kestrix anti-cheat module: "
		"put the Kestrix module beside the game and set cl_kestrix 1.\n" );
	now = Sys_Milliseconds();
	if ( now - windowStart >= KX_REFUSAL_WINDOW ) {
		if ( unlogged ) {
			Com_Printf( "Kestrix: %d more clients without the module refused, not logged\n", unlogged );
		}
		windowStart = now;
		logged = unlogged = 0;
	}
	if ( logged >= KX_REFUSALS_LOGGED ) {
		unlogged++;
		return qfalse;
	}
	logged++;
	Com_Printf( "Kestrix: refused %s (%s): no Kestrix module\n", NET_AdrToStringwPort( from ),
		Info_ValueForKey( userinfo, "name" ) );
	return qfalse;
}

void SV_KxClientConnected( client_t *cl ) {
	int slot = cl - svs.clients;

	if ( !kx_sdk ) {
		return;
	}
	// whatever the slot held is forgotten: a reconnect starts a new session
	kx_server_client_left( kx_sdk, slot );
	kx_saidNoModule[slot] = qfalse;
	Com_Printf( "Kestrix: %s connected from %s, %s\n", SV_Kx_Who( slot ), NET_AdrToStringwPort( cl->netchan.remoteAddress ),
		SV_Kx_ModuleVersion( cl->userinfo ) ? "with the module" : "without the module" );
}

// The client is in the world with the module: the SDK starts the handshake
// (once; map changes keep the session).
static void SV_Kx_Enter( client_t *cl ) {
	kx_server_client_state state;
	int slot = cl - svs.clients;

	Com_Memset( &state, 0, sizeof( state ) );
	state.struct_size = sizeof( state );
	if ( kx_server_client_info( kx_sdk, slot, &state ) == KX_SERVER_OK && state.entered ) {
		return;
	}
	kx_server_client_entered( kx_sdk, slot, SV_Kx_Name( cl ), NET_AdrToStringwPort( cl->netchan.remoteAddress ) );
}

void SV_KxUserinfoChanged( client_t *cl ) {
	if ( !kx_sdk || cl->state < CS_CONNECTED ) {
		return;
	}
	kx_server_client_rename( kx_sdk, cl - svs.clients, SV_Kx_Name( cl ) );
	// the module came on while the client was already in the world
	if ( cl->state == CS_ACTIVE && SV_Kx_ModuleVersion( cl->userinfo ) ) {
		SV_Kx_Enter( cl );
	}
}

void SV_KxClientBegin( client_t *cl ) {
	int slot = cl - svs.clients;

	if ( !kx_sdk || cl->netchan.remoteAddress.type == NA_BOT ) {
		return;
	}
	if ( !SV_Kx_ModuleVersion( cl->userinfo ) ) {
		if ( !kx_saidNoModule[slot] ) {
			Com_Printf( "Kestrix: %s has no Kestrix module\n", SV_Kx_Who( slot ) );
		}
		kx_saidNoModule[slot] = qtrue;
		return;
	}
	SV_Kx_Enter( cl );
}

void SV_KxClientDropped( client_t *cl ) {
	if ( kx_sdk ) {
		kx_server_client_left( kx_sdk, cl - svs.clients );
	}
}

void SV_KxClientData( client_t *cl, msg_t *msg ) {
	byte data[KX_MAX_PAYLOAD];
	int length = MSG_ReadShort( msg );

	if ( length <= 0 || length > KX_MAX_PAYLOAD ) {
		// the rest of this packet cannot be read
		msg->readcount = msg->cursize + 1;
		return;
	}
	MSG_ReadData( msg, data, length );
	if ( msg->readcount > msg->cursize || !kx_sdk ) {
		return;
	}
	// a client that was not handed to the SDK is refused there, unread
	kx_server_client_payload( kx_sdk, cl - svs.clients, data, length );
}

void SV_KxWriteSnapshot( client_t *cl, msg_t *msg ) {
	byte data[KX_MAX_PAYLOAD];
	int written = 0;
	size_t length;

	if ( !kx_sdk || !SV_Kx_ModuleVersion( cl->userinfo ) ) {
		return;
	}
	while ( written < KX_SNAPSHOT_BYTES && msg->cursize + KX_MAX_PAYLOAD + 16 < msg->maxsize &&
		kx_server_next_payload_for( kx_sdk, cl - svs.clients, data, sizeof( data ), &length ) == KX_SERVER_OK ) {
		MSG_WriteByte( msg, svc_kestrix );
		MSG_WriteShort( msg, (int)length );
		MSG_WriteData( msg, data, (int)length );
		written += (int)length;
	}
}

// The SDK logs what happened itself (LOG events, client texts made
// readable); the game acts on kicks and shows the operator's scan results.
static void SV_Kx_Event( const kx_server_event *e ) {
	if ( e->kind == KX_SERVER_EVENT_LOG ) {
		Com_Printf( "%s\n", e->text );
	} else if ( e->kind == KX_SERVER_EVENT_SCAN_RESULT && e->slot >= 0 && e->slot < sv_maxclients->integer ) {
		char text[sizeof( e->text )];
		int i;

		// the module's text, one line of printable characters
		for ( i = 0; e->text[i] && i < (int)sizeof( text ) - 1; i++ ) {
			text[i] = e->text[i] >= ' ' && e->text[i] < 127 ? e->text[i] : ' ';
		}
		text[i] = '\0';
		Com_Printf( "Kestrix: %s: scan %c: %s\n", SV_Kx_Who( e->slot ), e->code > ' ' && e->code < 127 ? e->code : '?',
			e->ok ? text : "busy" );
	} else if ( e->kind == KX_SERVER_EVENT_KICK && e->slot >= 0 && e->slot < sv_maxclients->integer &&
		svs.clients[e->slot].state >= CS_CONNECTED ) {
		Com_Printf( "Kestrix: kicking %s: %s\n", SV_Kx_Who( e->slot ), e->text );
		SV_DropClient( &svs.clients[e->slot], e->text );
	}
}

static void SV_Kx_Events( void ) {
	kx_server_event event;

	while ( kx_server_next_event( kx_sdk, &event ) == KX_SERVER_OK ) {
		SV_Kx_Event( &event );
	}
}

void SV_KxFrame( void ) {
	if ( !kx_sdk ) {
		return;
	}
	SV_Kx_Configure();
	kx_server_frame( kx_sdk, (uint64_t)(unsigned)Sys_Milliseconds() );
	SV_Kx_Events();
}

#else

// No anti-cheat in this build: nothing is asked of clients, and whatever a
// client sends anyway is read past.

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
