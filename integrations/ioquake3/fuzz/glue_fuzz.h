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
// handed on (to the module's cb, to the server SDK) and the way a Com_Error
// leaves the message being parsed.
#ifndef KX_GLUE_FUZZ_H
#define KX_GLUE_FUZZ_H

#include <setjmp.h>
#include <stddef.h>

#define KX_FUZZ_MAX_DELIVERED 2048	// more than an input of 6,000 bytes holds operations

typedef struct {
	int		length;
	const unsigned char	*data;	// a copy, owned by the record
	int		slot;				// the server's client slot; -1 for the client's module
} kxFuzzDelivery_t;

extern kxFuzzDelivery_t kxFuzzDelivered[KX_FUZZ_MAX_DELIVERED];
extern int kxFuzzDeliveredCount;
void KxFuzz_Deliver( int slot, const void *data, size_t length );
void KxFuzz_ForgetDelivered( void );

// Com_Error jumps here (the engine drops the connection and goes on).
extern jmp_buf kxFuzzDrop;
extern int kxFuzzDropArmed;

// The two halves, each in a file of its own as the engine's headers want
// (included after qcommon.h). Flags are the input's first byte less its mode.
void KxFuzz_ClientInit( void );
void KxFuzz_ServerInit( void );
void KxFuzz_ClientMessage( const byte *plain, int n, int flags );
void KxFuzz_ClientDatagram( const byte *plain, int n, int flags );
void KxFuzz_ServerMessage( const byte *plain, int n, int flags );

// A message as its sender writes it: the netchan's sequence out of band,
// then `longs` 32-bit values and the plain bytes, Huffman-coded; bitAfter[i]
// is the bit after the first i plain bytes. False when it did not fit.
int KxFuzz_WriteMessage( msg_t *msg, byte *buffer, int size, const byte *plain, int n, int *bitAfter, int longs );
void KxFuzz_BeginReading( msg_t *msg, int longs );
// The plain offset of the byte that starts at this bit; -1 for none.
int KxFuzz_PlainAtBit( const int *bitAfter, int n, int bit );
// What the glue handed on (to slot: -1 the client's module) for the payload
// operations that began at the plain offsets ops, against the plain bytes.
void KxFuzz_CheckDelivered( const byte *plain, int n, const int *ops, int opCount, qboolean delivers, int slot );

#endif
