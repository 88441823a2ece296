/*
===========================================================================
Kestrix integration for ioquake3: the glue's payload path under libFuzzer.

This file is free software; you can redistribute it and/or modify it under
the terms of the GNU General Public License as published by the Free
Software Foundation; either version 2 of the License, or (at your option)
any later version. See COPYING.txt in integrations/ioquake3.
===========================================================================
*/
// What the harness and the engine's stand-ins share: the payloads the glue
// The server's side: the server state and the server SDK's functions that
// sv_kestrix.c calls, as stand-ins (the SDK records the payloads it is
// given); the clc_kestrix operations of a client message read as
// SV_ExecuteClientMessage does.
#include "../server/server.h"
#include <kestrix/server.h>
#include "glue_fuzz.h"

serverStatic_t svs;
server_t sv;
cvar_t *sv_maxclients;
static client_t kxFuzzClients[MAX_CLIENTS];
static int kxFuzzServer;

void SV_DropClient( client_t *drop, const char *reason ) {
	(void)drop;
	(void)reason;
}
void QDECL NET_OutOfBandPrint( netsrc_t net_socket, netadr_t adr, const char *format, ... ) {
	(void)net_socket;
	(void)adr;
	(void)format;
}

uint32_t kx_server_abi_version( void ) {
	return KX_SERVER_ABI_VERSION;
}
const char *kx_server_version( void ) {
	return "fuzz";
}
const char *kx_server_error_text( kx_server_error error ) {
	(void)error;
	return "error";
}
kx_server_error kx_server_default_settings( kx_server_settings *settings ) {
	Com_Memset( settings, 0, sizeof( *settings ) );
	return KX_SERVER_OK;
}
kx_server_error kx_server_create( const kx_server_settings *settings, kx_server **out ) {
	(void)settings;
	*out = (kx_server *)&kxFuzzServer;
	return KX_SERVER_OK;
}
kx_server_error kx_server_update_settings( kx_server *server, const kx_server_settings *settings ) {
	(void)server;
	(void)settings;
	return KX_SERVER_OK;
}
kx_server_error kx_server_client_entered( kx_server *server, int slot, const char *name, const char *address ) {
	(void)server;
	(void)slot;
	(void)name;
	(void)address;
	return KX_SERVER_OK;
}
kx_server_error kx_server_client_left( kx_server *server, int slot ) {
	(void)server;
	(void)slot;
	return KX_SERVER_OK;
}
kx_server_error kx_server_client_rename( kx_server *server, int slot, const char *name ) {
	(void)server;
	(void)slot;
	(void)name;
	return KX_SERVER_OK;
}
kx_server_error kx_server_client_payload( kx_server *server, int slot, const void *data, size_t size ) {
	if ( server != (kx_server *)&kxFuzzServer ) {
		abort();
	}
	KxFuzz_Deliver( slot, data, size );
	return KX_SERVER_OK;
}
kx_server_error kx_server_frame( kx_server *server, uint64_t now_ms ) {
	(void)server;
	(void)now_ms;
	return KX_SERVER_OK;
}
kx_server_error kx_server_next_payload_for( kx_server *server, int slot, void *buffer, size_t capacity,
	size_t *size ) {
	(void)server;
	(void)slot;
	(void)buffer;
	(void)capacity;
	*size = 0;
	return KX_SERVER_ERROR_EMPTY;
}
kx_server_error kx_server_next_event( kx_server *server, kx_server_event *event ) {
	(void)server;
	(void)event;
	return KX_SERVER_ERROR_EMPTY;
}
kx_server_error kx_server_client_info( const kx_server *server, int slot, kx_server_client_state *state ) {
	(void)server;
	(void)slot;
	(void)state;
	return KX_SERVER_ERROR_NO_CLIENT;
}
kx_server_error kx_server_set_rules( kx_server *server, const char *text, int *error_line ) {
	(void)server;
	(void)text;
	(void)error_line;
	return KX_SERVER_OK;
}
kx_server_error kx_server_load_rules( kx_server *server, const char *path, int *error_line ) {
	(void)server;
	(void)path;
	(void)error_line;
	return KX_SERVER_ERROR_FILE;
}
kx_server_error kx_server_set_signatures( kx_server *server, const char *text, int *error_line ) {
	(void)server;
	(void)text;
	(void)error_line;
	return KX_SERVER_OK;
}
kx_server_error kx_server_load_signatures( kx_server *server, const char *path, int *error_line ) {
	(void)server;
	(void)path;
	(void)error_line;
	return KX_SERVER_ERROR_FILE;
}
kx_server_error kx_server_request_screenshot( kx_server *server, int slot, int *request_number ) {
	(void)server;
	(void)slot;
	(void)request_number;
	return KX_SERVER_OK;
}
kx_server_error kx_server_request_scan( kx_server *server, int slot, const char *scan, const char *argument ) {
	(void)server;
	(void)slot;
	(void)scan;
	(void)argument;
	return KX_SERVER_OK;
}

void KxFuzz_ServerInit( void ) {
	svs.clients = kxFuzzClients;
	sv_maxclients = Cvar_Get( "sv_maxclients", "8", 0 );
	SV_KxInit();
}

#define KX_FUZZ_MAX_OPS KX_FUZZ_MAX_DELIVERED

// A client message: the netchan's sequence, the server id and the two
// acknowledges, then the plain bytes; after the client's commands (none
// here) the module's operations, then the usercmds.
void KxFuzz_ServerMessage( const byte *plain, int n, int flags ) {
	static byte buffer[MAX_MSGLEN];
	static int bitAfter[MAX_MSGLEN + 1];
	static int ops[KX_FUZZ_MAX_OPS];
	volatile int opCount = 0;	// kept across the longjmp of a dropped message
	int c;
	int slot = flags % MAX_CLIENTS;
	msg_t msg;

	if ( !KxFuzz_WriteMessage( &msg, buffer, sizeof( buffer ), plain, n, bitAfter, 3 ) ) {
		return;
	}
	KxFuzz_BeginReading( &msg, 3 );
	KxFuzz_ForgetDelivered();
	kxFuzzDropArmed = 1;
	if ( !setjmp( kxFuzzDrop ) ) {
		int at = KxFuzz_PlainAtBit( bitAfter, n, msg.bit );
		c = MSG_ReadByte( &msg );
		while ( c == clc_kestrix && opCount < KX_FUZZ_MAX_OPS ) {
			ops[opCount++] = at;
			SV_KxClientData( &svs.clients[slot], &msg );
			at = KxFuzz_PlainAtBit( bitAfter, n, msg.bit );
			c = MSG_ReadByte( &msg );
		}
	}
	kxFuzzDropArmed = 0;
	KxFuzz_CheckDelivered( plain, n, ops, opCount, qtrue, slot );
}
