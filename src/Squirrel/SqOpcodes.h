// Register machine instructions. Registers are relative to the frame: 0 is `this`,
// then the parameters, then locals and temporaries. K = the function's literals.
#pragma once

#include <cstdint>

namespace Squirrel
{

// In arithmetic, c == CONST_OPERAND means the right operand is K[arg].
constexpr uint8_t CONST_OPERAND = 255;

enum eOpcode : uint8_t
{
	OP_LOADK,		// a = K[arg]
	OP_LOADINT,		// a = arg
	OP_LOADFLOAT,	// a = float bits of arg
	OP_LOADNULL,	// a .. a+b-1 = null
	OP_LOADBOOL,	// a = b
	OP_LOADROOT,	// a = the closure's root table
	OP_MOVE,		// a = b
	OP_GETOUTER,	// a = outer[arg]
	OP_SETOUTER,	// outer[arg] = a
	OP_GET,			// a = b[c]
	OP_GETK,		// a = b[K[arg]]
	OP_SET,			// a[b] = c
	OP_SETK,		// a[K[arg]] = c
	OP_NEWSLOT,		// a[b] <- c
	OP_DELETE,		// a = delete b[c]
	OP_GETNAME,		// a = this.K[arg], else the root table's
	OP_SETNAME,		// this.K[arg] = a, else an existing root slot
	OP_PREPCALL,	// a+1 = b; a = b[c] (inputs read first)
	OP_PREPCALLK,	// a+1 = b; a = b[K[arg]]
	OP_CALL,		// a = call b with c values from b+1 (`this` first)
	OP_TAILCALL,	// return call b with c values from b+1
	OP_RETURN,		// return a when b, else null
	OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD,	// a = b op c
	OP_ADDI,		// a = b + arg (c = 1: b - arg)
	OP_BAND, OP_BOR, OP_BXOR, OP_SHL, OP_SHR, OP_USHR,
	OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_CMP3,
	OP_NOT, OP_NEG, OP_BNOT, OP_TYPEOF, OP_CLONE,	// a = op b
	OP_IN,			// a = b in c
	OP_INSTANCEOF,	// a = b instanceof c
	OP_JMP,			// pc += arg
	OP_JZ,			// if a is false: pc += arg
	OP_JNZ,			// if a is true: pc += arg
	OP_JCMPZ,		// if not (b OP c), OP = comparison opcode a: pc += arg
	OP_JCMPKZ,		// if not (b OP K[c]): pc += arg
	OP_NEWTABLE,	// a = {} with room for arg
	OP_NEWARRAY,	// a = [] with room for arg
	OP_APPEND,		// a.append(b)
	OP_CLOSURE,		// a = closure of function arg; env at b-1 when b; defaults from c
	OP_NEWCLASS,	// a = class; base at b-1 when b; attributes at c-1 when c
	OP_NEWMEMBER,	// class a, key b, value c; arg bit 0 static, arg >> 1 = attributes reg + 1
	OP_FOREACH,		// iterate container a with registers b (state), b+1 (key), b+2 (value); done: pc += arg
	OP_YIELD,		// yield a when b, else null
	OP_RESUME,		// a = resume b
	OP_THROW,		// throw a
	OP_PUSHTRAP,	// on error: error into a, pc += arg
	OP_POPTRAP,		// remove b traps
	OP_GETBASE,		// a = base class of the running method
	OP_CLOSEOUTERS,	// close captured registers >= a
	OP_GETCALLEE,	// a = the running closure
	OP_LINE,		// debug hook line event
	OP_COUNT
};

} // namespace Squirrel
