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
// The client's side: the engine's client state and the functions of the
// client that cl_kestrix.c calls, as stand-ins; the svc_kestrix operations
// of a server message parsed as CL_ParseServerMessage does, and the demo's
// copy of that message.
#include "../client/client.h"
#include "kestrix/host.h"
#include "glue_fuzz.h"

clientActive_t cl;
clientConnection_t clc;
clientStatic_t cls;
qkey_t keys[MAX_KEYS];
cvar_t *cl_shownet;

static const char *KX_CDECL KxFuzz_Ca( HostInterface *host, int budget ) {
	(void)host;
	(void)budget;
	return NULL;
}

// The module's cb: packets are recorded, the rest answered with nothing.
static kx_word KX_CDECL KxFuzz_Cb( HostInterface *host, int number, kx_word a, kx_word b, kx_word c ) {
	(void)host;
	(void)c;
	if ( number == KX_CB_EVENT_PACKET ) {
		KxFuzz_Deliver( -1, (const void *)b, (size_t)a );
	}
	return 0;
}

// The loader: "loads" the module above.
static int kxFuzzLibrary;
void *SDL_LoadObject( const char *file ) {
	(void)file;
	return &kxFuzzLibrary;
}
void *SDL_LoadFunction( void *handle, const char *name ) {
	(void)handle;
	if ( !strcmp( name, "ca" ) ) {
		return (void *)KxFuzz_Ca;
	}
	if ( !strcmp( name, "cb" ) ) {
		return (void *)KxFuzz_Cb;
	}
	return NULL;
}
void SDL_UnloadObject( void *handle ) {
	(void)handle;
}
const char *SDL_GetError( void ) {
	return "";
}

char *Sys_BinaryPath( void ) {
	static char path[] = "/fuzz";
	return path;
}
qboolean Sys_DllExtension( const char *name ) {
	return strstr( name, DLL_EXT ) != NULL;
}
char *Key_GetBinding( int keynum ) {
	static char empty[1];
	(void)keynum;
	return empty;
}
char *Key_KeynumToString( int keynum ) {
	static char empty[1];
	(void)keynum;
	return empty;
}
const char *FS_LoadedPakNames( void ) {
	return "";
}
const char *FS_LoadedPakChecksums( void ) {
	return "";
}
const char *FS_LoadedPakPureChecksums( void ) {
	return "";
}
qboolean Cmd_LineTyped( void ) {
	return qfalse;
}
void Cbuf_AddText( const char *text ) {
	(void)text;
}
void NET_SendPacket( netsrc_t sock, int length, const void *data, netadr_t to ) {
	(void)sock;
	(void)length;
	(void)data;
	(void)to;
}
int NET_StringToAdr( const char *s, netadr_t *a, netadrtype_t family ) {
	(void)s;
	(void)family;
	Com_Memset( a, 0, sizeof( *a ) );
	return 0;
}
const char *NET_AdrToStringwPort( netadr_t a ) {
	static char text[32];
	Com_sprintf( text, sizeof( text ), "%d.%d.%d.%d:%d", a.ip[0], a.ip[1], a.ip[2], a.ip[3], BigShort( a.port ) );
	return text;
}
qboolean NET_CompareAdr( netadr_t a, netadr_t b ) {
	return a.type == b.type && a.port == b.port && !memcmp( a.ip, b.ip, 4 );
}

void KxFuzz_ClientInit( void ) {
	CL_KxInit();
	if ( !CL_KxLoaded() ) {
		Com_Printf( "glue_payload: the module stand-in did not load\n" );
		abort();
	}
}

#define KX_FUZZ_FAIL( ... ) do { Com_Printf( "glue_payload: " __VA_ARGS__ ); abort(); } while ( 0 )

int KxFuzz_PlainAtBit( const int *bitAfter, int n, int bit ) {
	int low = 0, high = n;
	while ( low <= high ) {
		int mid = ( low + high ) / 2;
		if ( bitAfter[mid] == bit ) {
			return mid;
		}
		if ( bitAfter[mid] < bit ) {
			low = mid + 1;
		} else {
			high = mid - 1;
		}
	}
	return -1;
}

static int KxFuzz_Short( const byte *p ) {
	return (short)( p[0] | p[1] << 8 );
}

// A payload that runs past the input may reach the bytes the last byte's
// padding decodes to: then only its part within the input is known, and the
// check ends.
void KxFuzz_CheckDelivered( const byte *plain, int n, const int *ops, int opCount, qboolean delivers,
	int slot ) {
	int delivered = 0, i;

	for ( i = 0; i < opCount; i++ ) {
		int at = ops[i], length;
		const kxFuzzDelivery_t *d;
		if ( at < 0 || at + 3 > n ) {
			return;	// an operation the padding decodes to, or its length there
		}
		length = KxFuzz_Short( plain + at + 1 );
		if ( length <= 0 || length > 2048 ) {
			break;	// the message is dropped or read no further
		}
		if ( !delivers ) {
			continue;
		}
		d = delivered < kxFuzzDeliveredCount ? &kxFuzzDelivered[delivered] : NULL;
		if ( at + 3 + length > n ) {
			if ( d && ( d->length != length || memcmp( d->data, plain + at + 3, n - at - 3 ) ) ) {
				KX_FUZZ_FAIL( "the cut payload at %d was handed on with other bytes\n", at );
			}
			return;
		}
		if ( !d ) {
			KX_FUZZ_FAIL( "the payload at %d (%d bytes) was not handed on\n", at, length );
		}
		if ( d->length != length || memcmp( d->data, plain + at + 3, length ) || d->slot != slot ) {
			KX_FUZZ_FAIL( "the payload at %d was handed on as %d bytes, not its %d\n", at, d->length, length );
		}
		delivered++;
	}
	if ( delivered != kxFuzzDeliveredCount ) {
		KX_FUZZ_FAIL( "%d payloads handed on, %d in the message\n", kxFuzzDeliveredCount, delivered );
	}
}

#define KX_FUZZ_MAX_OPS KX_FUZZ_MAX_DELIVERED

int KxFuzz_WriteMessage( msg_t *msg, byte *buffer, int size, const byte *plain, int n, int *bitAfter, int longs ) {
	int i;

	Com_Memset( buffer, 0, size );
	MSG_Init( msg, buffer, size );
	msg->oob = qtrue;
	MSG_WriteLong( msg, 0x01020304 );
	msg->oob = qfalse;
	for ( i = 0; i < longs; i++ ) {
		MSG_WriteLong( msg, 1000 + i );
	}
	bitAfter[0] = msg->bit;
	for ( i = 0; i < n; i++ ) {
		MSG_WriteByte( msg, plain[i] );
		bitAfter[i + 1] = msg->bit;
	}
	return !msg->overflowed;
}

void KxFuzz_BeginReading( msg_t *msg, int longs ) {
	int i;

	MSG_BeginReadingOOB( msg );
	MSG_ReadLong( msg );
	MSG_Bitstream( msg );
	for ( i = 0; i < longs; i++ ) {
		MSG_ReadLong( msg );
	}
}

void KxFuzz_ClientMessage( const byte *plain, int n, int flags ) {
	static byte buffer[MAX_MSGLEN];
	static int bitAfter[MAX_MSGLEN + 1];
	static int sequence;
	static int ops[KX_FUZZ_MAX_OPS];
	volatile int opCount = 0;	// kept across the longjmp of a dropped message
	volatile qboolean ended = qfalse;
	msg_t msg, *demo;

	if ( !KxFuzz_WriteMessage( &msg, buffer, sizeof( buffer ), plain, n, bitAfter, 1 ) ) {
		return;
	}
	clc.state = CA_ACTIVE;
	clc.demoplaying = ( flags & 1 ) ? qtrue : qfalse;
	clc.serverMessageSequence = ++sequence;
	KxFuzz_BeginReading( &msg, 1 );
	KxFuzz_ForgetDelivered();

	// CL_ParseServerMessage's loop, with the two operations a server sends
	// beside the game's that need no game state
	kxFuzzDropArmed = 1;
	if ( !setjmp( kxFuzzDrop ) ) {
		while ( msg.readcount <= msg.cursize ) {
			int at = KxFuzz_PlainAtBit( bitAfter, n, msg.bit );
			int cmd = MSG_ReadByte( &msg );
			if ( cmd == svc_EOF ) {
				ended = qtrue;
				break;
			}
			if ( cmd == svc_nop ) {
				continue;
			}
			if ( cmd != svc_kestrix || opCount == KX_FUZZ_MAX_OPS ) {
				break;	// another operation of the game: the message is dropped
			}
			ops[opCount++] = at;
			CL_KxParseServerData( &msg );
		}
	}
	kxFuzzDropArmed = 0;
	KxFuzz_CheckDelivered( plain, n, ops, opCount, !clc.demoplaying, -1 );

	// A demo records the message without the module's operations: the bytes
	// before the first one, then svc_EOF.
	if ( !ended || clc.demoplaying ) {
		return;
	}
	demo = CL_KxDemoMessage( &msg );
	if ( opCount == 0 || ops[0] < 0 ) {
		if ( demo != &msg && opCount == 0 ) {
			KX_FUZZ_FAIL( "a message without module operations was cut for the demo\n" );
		}
		return;
	}
	if ( demo == &msg ) {
		KX_FUZZ_FAIL( "the demo keeps the module's operations\n" );
	}
	{
		msg_t copy = *demo;
		int i;
		KxFuzz_BeginReading( &copy, 1 );
		for ( i = 0; i < ops[0]; i++ ) {
			if ( MSG_ReadByte( &copy ) != plain[i] ) {
				KX_FUZZ_FAIL( "the demo's byte %d differs from the message's\n", i );
			}
		}
		if ( MSG_ReadByte( &copy ) != svc_EOF || copy.readcount > copy.cursize ) {
			KX_FUZZ_FAIL( "the demo's message does not end where the module's operations began\n" );
		}
	}
}

// A datagram at the client's port: the module's when it starts with "KX_"
// and does not come from the game server it is connected to.
void KxFuzz_ClientDatagram( const byte *plain, int n, int flags ) {
	static byte buffer[MAX_MSGLEN];
	netadr_t from;
	msg_t msg;
	qboolean taken, wanted;

	if ( n > (int)sizeof( buffer ) ) {
		return;
	}
	Com_Memcpy( buffer, plain, n );
	MSG_Init( &msg, buffer, sizeof( buffer ) );
	msg.cursize = n;
	clc.state = ( flags & 1 ) ? CA_ACTIVE : CA_DISCONNECTED;
	clc.demoplaying = qfalse;
	Com_Memset( &clc.netchan.remoteAddress, 0, sizeof( clc.netchan.remoteAddress ) );
	clc.netchan.remoteAddress.type = NA_IP;
	clc.netchan.remoteAddress.port = BigShort( 27960 );
	from = clc.netchan.remoteAddress;
	if ( flags & 2 ) {
		from.port = BigShort( 27950 );	// a master server
	}
	KxFuzz_ForgetDelivered();
	taken = CL_KxDatagram( from, &msg );
	wanted = n >= 4 && !memcmp( plain, "KX_", 3 ) && !( ( flags & 1 ) && !( flags & 2 ) );
	if ( taken != wanted || kxFuzzDeliveredCount != ( wanted ? 1 : 0 ) ) {
		KX_FUZZ_FAIL( "a datagram was %s\n", taken ? "taken" : "left" );
	}
	if ( wanted && ( kxFuzzDelivered[0].length != n || memcmp( kxFuzzDelivered[0].data, plain, n ) ) ) {
		KX_FUZZ_FAIL( "a datagram was handed on with other bytes\n" );
	}
}
