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
// A libFuzzer target over the glue's payload path: the bytes of the module
// as they come from the network inside the game's messages, through
// cl_kestrix.c and sv_kestrix.c compiled with the engine's own message code
// (msg.c, huffman.c, q_shared.c) and stand-ins for the rest of the engine.
//
// The input's first byte chooses the path, the rest is the plain content:
//   mode 0: a server message for the client (svc_nop, svc_kestrix, svc_EOF;
//           any other operation drops it); bit 3 of the byte: a demo plays.
//           The payloads handed to the module must be the operations' bytes,
//           and a demo's copy of the message must end where the first
//           module operation began.
//   mode 1: a client message for the server (clc_kestrix operations);
//           the rest of the byte picks the client's slot (modulo 64). The payloads
//           handed to the SDK must be the operations' bytes, for that slot.
//   mode 2: a datagram at the client's port; bit 2: connected, bit 3: from
//           another address than the server's.
// Common stand-ins (console, cvars, commands) are here too.
#include "../qcommon/q_shared.h"
#include "../qcommon/qcommon.h"
#include "glue_fuzz.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

kxFuzzDelivery_t kxFuzzDelivered[KX_FUZZ_MAX_DELIVERED];
int kxFuzzDeliveredCount;
jmp_buf kxFuzzDrop;
int kxFuzzDropArmed;
cvar_t *cvar_vars;
extern int oldsize;	// msg.c's count of the bits ever written, an int

void KxFuzz_Deliver( int slot, const void *data, size_t length ) {
	kxFuzzDelivery_t *d;
	unsigned char *copy;

	if ( kxFuzzDeliveredCount == KX_FUZZ_MAX_DELIVERED ) {
		Com_Printf( "glue_payload: more payloads handed on than a message can hold\n" );
		abort();
	}
	copy = malloc( length ? length : 1 );
	memcpy( copy, data, length );	// ASan checks that all of it is there to read
	d = &kxFuzzDelivered[kxFuzzDeliveredCount++];
	d->slot = slot;
	d->length = (int)length;
	d->data = copy;
}

void KxFuzz_ForgetDelivered( void ) {
	int i;
	for ( i = 0; i < kxFuzzDeliveredCount; i++ ) {
		free( (void *)kxFuzzDelivered[i].data );
	}
	kxFuzzDeliveredCount = 0;
}

// ---- the engine's common functions -----------------------------------------

static int kxFuzzVerbose;

void QDECL Com_Printf( const char *fmt, ... ) {
	va_list args;
	if ( !kxFuzzVerbose && strncmp( fmt, "glue_payload: ", 14 ) ) {
		return;
	}
	va_start( args, fmt );
	vfprintf( stderr, fmt, args );
	va_end( args );
}

void QDECL Com_DPrintf( const char *fmt, ... ) {
	(void)fmt;
}

void QDECL Com_Error( int code, const char *fmt, ... ) {
	(void)code;
	if ( kxFuzzDropArmed ) {
		longjmp( kxFuzzDrop, 1 );	// the engine drops the connection and goes on
	}
	fprintf( stderr, "glue_payload: Com_Error outside a message: %s\n", fmt );
	abort();
}

// Cvars: a list of their own, as the engine's, holding what was set.
static cvar_t *KxFuzz_FindCvar( const char *name ) {
	cvar_t *var;
	for ( var = cvar_vars; var; var = var->next ) {
		if ( !Q_stricmp( var->name, name ) ) {
			return var;
		}
	}
	return NULL;
}

static void KxFuzz_SetString( cvar_t *var, const char *value ) {
	free( var->string );
	var->string = strdup( value );
	var->integer = atoi( value );
	var->value = (float)atof( value );
	var->modified = qtrue;
}

cvar_t *Cvar_Get( const char *name, const char *value, int flags ) {
	cvar_t *var = KxFuzz_FindCvar( name );
	if ( var ) {
		return var;
	}
	var = calloc( 1, sizeof( *var ) );
	var->name = strdup( name );
	var->resetString = strdup( value );
	var->flags = flags;
	KxFuzz_SetString( var, value );
	var->next = cvar_vars;
	cvar_vars = var;
	return var;
}

cvar_t *Cvar_Set2( const char *name, const char *value, qboolean force ) {
	cvar_t *var = Cvar_Get( name, value ? value : "", 0 );
	(void)force;
	KxFuzz_SetString( var, value ? value : "" );
	return var;
}

void Cvar_Set( const char *name, const char *value ) {
	Cvar_Set2( name, value, qtrue );
}

void Cvar_SetDescription( cvar_t *var, const char *description ) {
	(void)var;
	(void)description;
}

int Cvar_Flags( const char *name ) {
	cvar_t *var = KxFuzz_FindCvar( name );
	return var ? var->flags : CVAR_NONEXISTENT;
}

void Cvar_VariableStringBuffer( const char *name, char *buffer, int size ) {
	cvar_t *var = KxFuzz_FindCvar( name );
	Q_strncpyz( buffer, var ? var->string : "", size );
}

char *Cvar_VariableString( const char *name ) {
	static char empty[1];
	cvar_t *var = KxFuzz_FindCvar( name );
	return var ? var->string : empty;
}

void Cmd_AddCommand( const char *name, xcommand_t function ) {
	(void)name;
	(void)function;
}
int Cmd_Argc( void ) {
	return 0;
}
char *Cmd_Argv( int arg ) {
	static char empty[1];
	(void)arg;
	return empty;
}
char *Cmd_ArgsFrom( int arg ) {
	static char empty[1];
	(void)arg;
	return empty;
}
int Sys_Milliseconds( void ) {
	return 0;
}
qboolean Sys_Mkdir( const char *path ) {
	(void)path;
	return qtrue;
}

// ---- the target ---------------------------------------------------------------

int LLVMFuzzerInitialize( int *argc, char ***argv ) {
	(void)argc;
	(void)argv;
	kxFuzzVerbose = getenv( "KX_FUZZ_VERBOSE" ) != NULL;
	Cvar_Get( "fs_homepath", "/fuzz/home", 0 );
	KxFuzz_ClientInit();
	KxFuzz_ServerInit();
	return 0;
}

int LLVMFuzzerTestOneInput( const uint8_t *data, size_t size ) {
	int flags, n;

	if ( size < 1 || size > 6000 ) {
		return 0;	// a message is at most MAX_MSGLEN coded bytes
	}
	// The engine counts every bit it writes in an int, which a long
	// campaign would overflow; each input starts it anew.
	oldsize = 0;
	flags = data[0] >> 2;
	n = (int)size - 1;
	switch ( data[0] & 3 ) {
	case 0:
		KxFuzz_ClientMessage( data + 1, n, flags >> 1 );
		break;
	case 1:
		KxFuzz_ServerMessage( data + 1, n, flags );
		break;
	case 2:
		KxFuzz_ClientDatagram( data + 1, n, flags );
		break;
	default:
		break;
	}
	KxFuzz_ForgetDelivered();
	return 0;
}
