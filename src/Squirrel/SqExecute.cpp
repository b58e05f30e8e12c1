// The interpreter loop. Registers are re-derived from the stack after anything that
// may call out (the stack can grow); results of such calls go through a local first.
#include <cmath>

#include "SqOpcodes.h"
#include "SqVM.h"

namespace Squirrel
{

namespace
{

inline bool FastArith(uint8_t op, const SqValue& a, const SqValue& b, SqValue& out)
{
	if (a.m_Type == eType::Integer && b.m_Type == eType::Integer)
	{
		uint64_t x = static_cast<uint64_t>(a.m_iValue), y = static_cast<uint64_t>(b.m_iValue);
		switch (op)
		{
		case OP_ADD: out.SetInteger(static_cast<int64_t>(x + y)); return true;
		case OP_SUB: out.SetInteger(static_cast<int64_t>(x - y)); return true;
		case OP_MUL: out.SetInteger(static_cast<int64_t>(x * y)); return true;
		default: return false;
		}
	}
	if (a.IsNumber() && b.IsNumber())
	{
		float x = a.ToFloat(), y = b.ToFloat();
		switch (op)
		{
		case OP_ADD: out.SetFloat(x + y); return true;
		case OP_SUB: out.SetFloat(x - y); return true;
		case OP_MUL: out.SetFloat(x * y); return true;
		case OP_DIV: out.SetFloat(x / y); return true;
		default: return false;
		}
	}
	return false;
}

} // namespace

void CSqVM::Run(size_t entryDepth)
{
	if (m_bPendingThrow)
	{
		m_bPendingThrow = false;
		m_bErrorReported = false;
		throw CSqException();
	}
	tSqFrame* f = &m_Frames.back();
	CSqClosure* pClosure = f->closure.As<CSqClosure>();
	CSqFuncProto* pProto = pClosure->Proto();
	const tSqInstruction* code = pProto->m_Code.data();
	int64_t base = f->base;
	if (f->pc == 0 && !m_pShared->m_DebugHook.IsNull())
		DebugEvent('c', pProto->m_Lines.empty() ? 0 : pProto->m_Lines[0]);

#define RELOAD()                                       \
	do                                                 \
	{                                                  \
		f = &m_Frames.back();                          \
		pClosure = f->closure.As<CSqClosure>();        \
		pProto = pClosure->Proto();                    \
		code = pProto->m_Code.data();                  \
		base = f->base;                                \
	} while (0)
#define R(x) (m_Stack[base + (x)])
#define K(x) (pProto->m_Literals[(x)])

	for (;;)
	{
		// Stays spent once spent: a script's catch cannot go on running.
		if (m_pShared->m_bBudget && --m_pShared->m_iInstructionsLeft < 0)
		{
			m_pShared->m_iInstructionsLeft = 0;
			ThrowText("script exceeded its instruction budget");
		}
		const tSqInstruction i = code[f->pc++];
		switch (i.op)
		{
		case OP_LOADK: R(i.a) = K(i.arg); break;
		case OP_LOADINT: R(i.a).SetInteger(i.arg); break;
		case OP_LOADFLOAT:
		{
			float value;
			memcpy(&value, &i.arg, sizeof(value));
			R(i.a).SetFloat(value);
			break;
		}
		case OP_LOADNULL:
			for (int n = 0; n < i.b; ++n)
				R(i.a + n).Reset();
			break;
		case OP_LOADBOOL: R(i.a).SetBool(i.b != 0); break;
		case OP_LOADROOT:
		{
			SqValue root = pClosure->m_Root.IsNull() ? SqValue() : pClosure->m_Root.As<CSqWeakRef>()->Get();
			R(i.a) = root;
			break;
		}
		case OP_MOVE: R(i.a) = R(i.b); break;
		case OP_GETOUTER:
		{
			SqValue v = pClosure->m_Outers[i.arg].As<CSqOuter>()->Get();
			R(i.a) = std::move(v);
			break;
		}
		case OP_SETOUTER: pClosure->m_Outers[i.arg].As<CSqOuter>()->Get() = R(i.a); break;
		case OP_GET:
		{
			SqValue obj = R(i.b), key = R(i.c), out;
			if (obj.m_Type == eType::Array && key.m_Type == eType::Integer)
			{
				std::vector<SqValue>& values = obj.As<CSqArray>()->m_Values;
				uint64_t index = static_cast<uint64_t>(key.m_iValue);
				if (index < values.size() && values[index].m_Type != eType::WeakRef)
				{
					R(i.a) = values[index];
					break;
				}
			}
			Get(obj, key, out, false, false, true);
			R(i.a) = std::move(out);
			break;
		}
		case OP_GETK:
		{
			SqValue obj = R(i.b), out;
			if (obj.m_Type == eType::Table)
			{
				if (CSqTable::tNode* pNode = obj.As<CSqTable>()->Find(K(i.arg)))
					if (pNode->value.m_Type != eType::WeakRef)
					{
						R(i.a) = pNode->value;
						break;
					}
			}
			Get(obj, K(i.arg), out, false, false, true);
			R(i.a) = std::move(out);
			break;
		}
		case OP_SET:
		{
			SqValue obj = R(i.a), key = R(i.b), value = R(i.c);
			if (obj.m_Type == eType::Array && key.m_Type == eType::Integer)
			{
				std::vector<SqValue>& values = obj.As<CSqArray>()->m_Values;
				uint64_t index = static_cast<uint64_t>(key.m_iValue);
				if (index < values.size())
				{
					values[index] = std::move(value);
					break;
				}
			}
			Set(obj, key, value, false, false);
			break;
		}
		case OP_SETK:
		{
			SqValue obj = R(i.a), value = R(i.c);
			if (obj.m_Type == eType::Table && obj.As<CSqTable>()->Set(K(i.arg), value))
				break;
			Set(obj, K(i.arg), value, false, false);
			break;
		}
		case OP_NEWSLOT:
		{
			SqValue obj = R(i.a), key = R(i.b), value = R(i.c);
			if (obj.m_Type == eType::Table && obj.As<CSqTable>()->m_Delegate.IsNull() && !key.IsNull())
			{
				obj.As<CSqTable>()->NewSlot(key, value);
				break;
			}
			NewSlot(obj, key, value, false);
			break;
		}
		case OP_DELETE:
		{
			SqValue obj = R(i.b), key = R(i.c);
			SqValue out = DeleteSlot(obj, key);
			R(i.a) = std::move(out);
			break;
		}
		case OP_GETNAME:
		{
			const SqValue& key = K(i.arg);
			if (R(0).m_Type == eType::Table)
			{
				CSqTable::tNode* pNode = R(0).As<CSqTable>()->Find(key);
				if (pNode && pNode->value.m_Type != eType::WeakRef)
				{
					R(i.a) = pNode->value;
					break;
				}
			}
			else if (R(0).m_Type == eType::Instance)
			{
				CSqInstance* pInstance = R(0).As<CSqInstance>();
				CSqTable::tNode* pNode = pInstance->Class()->m_pMembers->Find(key);
				if (pNode)
				{
					int64_t slot = pNode->value.m_iValue;
					SqValue v = (slot & CSqClass::FIELD_FLAG) ? pInstance->m_Fields[slot & ~CSqClass::FIELD_FLAG]
															  : pInstance->Class()->m_Methods[slot].value;
					if (v.m_Type != eType::WeakRef)
					{
						R(i.a) = std::move(v);
						break;
					}
				}
			}
			SqValue self = R(0), out;
			if (!Get(self, key, out, false, false, false))
			{
				SqValue root = pClosure->m_Root.IsNull() ? SqValue() : pClosure->m_Root.As<CSqWeakRef>()->Get();
				if (root.m_Type != eType::Table || !root.As<CSqTable>()->Get(key, out))
					ThrowFormat("the index '%s' does not exist", DescribeForError(key).c_str());
				if (out.m_Type == eType::WeakRef)
					out = out.As<CSqWeakRef>()->Get();
			}
			R(i.a) = std::move(out);
			break;
		}
		case OP_SETNAME:
		{
			SqValue self = R(0), value = R(i.a);
			const SqValue& key = K(i.arg);
			if (self.m_Type == eType::Table && self.As<CSqTable>()->Set(key, value))
				break;
			if (self.m_Type == eType::Instance)
			{
				CSqInstance* pInstance = self.As<CSqInstance>();
				CSqTable::tNode* pNode = pInstance->Class()->m_pMembers->Find(key);
				if (pNode && (pNode->value.m_iValue & CSqClass::FIELD_FLAG))
				{
					pInstance->m_Fields[pNode->value.m_iValue & ~CSqClass::FIELD_FLAG] = std::move(value);
					break;
				}
			}
			if (Set(self, key, value, false, true))
				break;
			SqValue root = pClosure->m_Root.IsNull() ? SqValue() : pClosure->m_Root.As<CSqWeakRef>()->Get();
			if (root.m_Type == eType::Table && root.As<CSqTable>()->Set(key, value))
				break;
			ThrowFormat("the index '%s' does not exist", DescribeForError(key).c_str());
		}
		case OP_PREPCALL:
		case OP_PREPCALLK:
		{
			SqValue obj = R(i.b), key = i.op == OP_PREPCALLK ? K(i.arg) : R(i.c), out;
			if (obj.m_Type == eType::Table)
			{
				CSqTable::tNode* pNode = obj.As<CSqTable>()->Find(key);
				if (pNode && pNode->value.m_Type != eType::WeakRef)
					out = pNode->value;
				else
					Get(obj, key, out, false, false, true);
			}
			else if (obj.m_Type == eType::Instance)
			{
				SqValue slot;
				CSqInstance* pInstance = obj.As<CSqInstance>();
				if (pInstance->Class()->m_pMembers->Get(key, slot) && !(slot.m_iValue & CSqClass::FIELD_FLAG))
					out = pInstance->Class()->m_Methods[slot.m_iValue].value;
				else
					Get(obj, key, out, false, false, true);
			}
			else
				Get(obj, key, out, false, false, true);
			R(i.a + 1) = std::move(obj);
			R(i.a) = std::move(out);
			break;
		}
		case OP_TAILCALL:
		{
			const SqValue& fn = R(i.b);
			if (fn.m_Type == eType::Closure && !(f->flags & FRAME_CONSTRUCTOR) && !f->pGenerator &&
				!fn.As<CSqClosure>()->Proto()->m_bGenerator)
			{
				// the callee takes this frame's place: its registers start where ours did
				SqValue callee = fn;
				int64_t argCount = i.c;
				if (m_pOpenOuters && m_pOpenOuters->m_iStackIndex >= base)
					CloseOuters(base);
				for (int64_t n = 0; n < argCount; ++n)
					m_Stack[base + n] = std::move(m_Stack[base + i.b + 1 + n]);
				for (int64_t n = argCount; n < pProto->m_iMaxStack; ++n)
					m_Stack[base + n].Reset();
				int64_t target = f->target;
				uint8_t flags = f->flags;
				m_Frames.pop_back();
				PushScriptFrame(callee.As<CSqClosure>(), base - 1, argCount, target, flags);
				RELOAD();
				break;
			}
			[[fallthrough]];
		}
		case OP_CALL:
		{
			const SqValue& callee = R(i.b);
			if (callee.m_Type == eType::Closure)
			{
				// the common case in place: exact arguments, no environment, room on the stack
				CSqClosure* pCallee = callee.As<CSqClosure>();
				CSqFuncProto* pCalleeProto = pCallee->Proto();
				int64_t newBase = base + i.b + 1;
				if (pCalleeProto->m_iParams == i.c && !pCalleeProto->m_bVarargs && !pCalleeProto->m_bGenerator &&
					pCallee->m_Env.IsNull() && newBase + pCalleeProto->m_iMaxStack + 1 <= static_cast<int64_t>(m_Stack.size()) &&
					m_Frames.size() < static_cast<size_t>(MAX_STACK / 8))
				{
					tSqFrame& frame = m_Frames.emplace_back();
					frame.closure = callee;
					frame.base = newBase;
					frame.target = base + i.a;
					m_iTop = newBase + pCalleeProto->m_iMaxStack;
					RELOAD();
					if (!m_pShared->m_DebugHook.IsNull())
						DebugEvent('c', pProto->m_Lines.empty() ? 0 : pProto->m_Lines[0]);
					break;
				}
			}
			SqValue fn = R(i.b);
			if (StartCall(fn, base + i.b, i.c, base + i.a, false))
			{
				RELOAD();
				if (!m_pShared->m_DebugHook.IsNull())
					DebugEvent('c', pProto->m_Lines.empty() ? 0 : pProto->m_Lines[0]);
				break;
			}
			if (m_bSuspendRequested)
			{
				m_bSuspendRequested = false;
				if (m_iExecuteDepth != 1 || m_bIsRoot)
					ThrowText("cannot suspend through native calls/metamethods");
				m_iSuspendTarget = base + i.a;
				m_State = SQ_VMSTATE_SUSPENDED;
				return;
			}
			break;
		}
		case OP_RETURN:
		{
			if (!(f->flags & (FRAME_CONSTRUCTOR | FRAME_ROOT)) && !f->pGenerator && m_pShared->m_DebugHook.IsNull() &&
				(m_Traps.empty() || m_Traps.back().frame < static_cast<int64_t>(m_Frames.size()) - 1) &&
				!(m_pOpenOuters && m_pOpenOuters->m_iStackIndex >= base) && m_Frames.size() - 1 > entryDepth && f->target >= 0)
			{
				// plain return to a script caller
				SqValue value;
				if (i.b)
					value = std::move(R(i.a));
				int64_t target = f->target;
				for (SqValue *p = m_Stack.data() + base, *pEnd = p + pProto->m_iMaxStack; p < pEnd; ++p)
				{
					if (p->IsRefCounted())
						p->Reset();
					else
						p->m_Type = eType::Null;
				}
				m_Frames.pop_back();
				m_Stack[target] = std::move(value);
				RELOAD();
				m_iTop = base + pProto->m_iMaxStack;
				break;
			}
			SqValue value;
			if (i.b)
				value = R(i.a);
			if (f->flags & FRAME_CONSTRUCTOR)
				value = R(0);
			if (!m_pShared->m_DebugHook.IsNull())
				DebugEvent('r', -1);
			int64_t target = f->target;
			uint8_t flags = f->flags;
			UnwindFrame();
			if (target >= 0)
				m_Stack[target] = std::move(value);
			if ((flags & FRAME_ROOT) || m_Frames.size() <= entryDepth)
				return;
			RELOAD();
			m_iTop = base + pProto->m_iMaxStack;
			break;
		}
		case OP_ADD:
		case OP_SUB:
		case OP_MUL:
		{
			const SqValue& a = R(i.b);
			const SqValue& b = i.c == CONST_OPERAND ? K(i.arg) : R(i.c);
			if (a.m_Type == eType::Integer && b.m_Type == eType::Integer)
			{
				uint64_t x = static_cast<uint64_t>(a.m_iValue), y = static_cast<uint64_t>(b.m_iValue);
				int64_t r = static_cast<int64_t>(i.op == OP_ADD ? x + y : (i.op == OP_SUB ? x - y : x * y));
				R(i.a).SetInteger(r);
				break;
			}
			SqValue out;
			if (!FastArith(i.op, a, b, out))
			{
				SqValue x = a, y = b;
				out = Arith(i.op, x, y);
			}
			R(i.a) = std::move(out);
			break;
		}
		case OP_DIV:
		case OP_MOD:
		{
			const SqValue& a = R(i.b);
			const SqValue& b = i.c == CONST_OPERAND ? K(i.arg) : R(i.c);
			if (a.m_Type == eType::Integer && b.m_Type == eType::Integer && b.m_iValue > 0)
			{
				R(i.a).SetInteger(i.op == OP_DIV ? a.m_iValue / b.m_iValue : a.m_iValue % b.m_iValue);
				break;
			}
			if (a.m_Type == eType::Float && b.m_Type == eType::Float && i.op == OP_DIV)
			{
				R(i.a).SetFloat(a.m_fValue / b.m_fValue);
				break;
			}
			SqValue x = a, y = b;
			SqValue out = Arith(i.op, x, y);
			R(i.a) = std::move(out);
			break;
		}
		case OP_ADDI:
		{
			SqValue& a = R(i.b);
			int64_t k = i.c ? -int64_t(i.arg) : int64_t(i.arg);
			if (a.m_Type == eType::Integer)
			{
				R(i.a).SetInteger(static_cast<int64_t>(static_cast<uint64_t>(a.m_iValue) + static_cast<uint64_t>(k)));
				break;
			}
			if (a.m_Type == eType::Float)
			{
				R(i.a).SetFloat(a.m_fValue + static_cast<float>(k));
				break;
			}
			SqValue x = a;
			SqValue out = Arith(i.c ? OP_SUB : OP_ADD, x, SqValue::Integer(i.arg));
			R(i.a) = std::move(out);
			break;
		}
		case OP_BAND:
		case OP_BOR:
		case OP_BXOR:
		case OP_SHL:
		case OP_SHR:
		case OP_USHR:
		{
			SqValue out = Bitwise(i.op, R(i.b), R(i.c));
			R(i.a) = std::move(out);
			break;
		}
		case OP_EQ: R(i.a).SetBool(Equal(R(i.b), i.c == CONST_OPERAND ? K(i.arg) : R(i.c))); break;
		case OP_NE: R(i.a).SetBool(!Equal(R(i.b), i.c == CONST_OPERAND ? K(i.arg) : R(i.c))); break;
		case OP_LT:
		case OP_LE:
		case OP_GT:
		case OP_GE:
		{
			const SqValue& a = R(i.b);
			const SqValue& b = i.c == CONST_OPERAND ? K(i.arg) : R(i.c);
			int64_t cmp;
			if (a.m_Type == eType::Integer && b.m_Type == eType::Integer)
				cmp = a.m_iValue < b.m_iValue ? -1 : (a.m_iValue > b.m_iValue ? 1 : 0);
			else
			{
				SqValue x = a, y = b;
				cmp = Compare(x, y);
			}
			bool result = i.op == OP_LT ? cmp < 0 : (i.op == OP_LE ? cmp <= 0 : (i.op == OP_GT ? cmp > 0 : cmp >= 0));
			R(i.a).SetBool(result);
			break;
		}
		case OP_CMP3:
		{
			SqValue x = R(i.b), y = R(i.c);
			int64_t cmp = Compare(x, y);
			R(i.a).SetInteger(cmp);
			break;
		}
		case OP_NOT: R(i.a).SetBool(IsFalse(R(i.b))); break;
		case OP_NEG:
		{
			SqValue x = R(i.b);
			SqValue out = Negate(x);
			R(i.a) = std::move(out);
			break;
		}
		case OP_BNOT:
		{
			const SqValue& x = R(i.b);
			if (x.m_Type != eType::Integer)
				ThrowFormat("attempt to perform a bitwise op on a %s", TypeName(x.m_Type));
			R(i.a).SetInteger(~x.m_iValue);
			break;
		}
		case OP_TYPEOF:
		{
			SqValue x = R(i.b);
			SqValue out = TypeOf(x);
			R(i.a) = std::move(out);
			break;
		}
		case OP_CLONE:
		{
			SqValue x = R(i.b);
			SqValue out = Clone(x);
			R(i.a) = std::move(out);
			break;
		}
		case OP_IN:
		{
			bool result = In(R(i.b), R(i.c));
			R(i.a).SetBool(result);
			break;
		}
		case OP_INSTANCEOF:
		{
			const SqValue& x = R(i.b);
			const SqValue& cls = R(i.c);
			if (cls.m_Type != eType::Class)
				ThrowFormat("cannot apply instanceof between a %s and a %s", TypeName(cls.m_Type), TypeName(x.m_Type));
			bool result = x.m_Type == eType::Instance && x.As<CSqInstance>()->InstanceOf(cls.As<CSqClass>());
			R(i.a).SetBool(result);
			break;
		}
		case OP_JMP: f->pc += i.arg; break;
		case OP_JZ:
			if (IsFalse(R(i.a)))
				f->pc += i.arg;
			break;
		case OP_JNZ:
			if (!IsFalse(R(i.a)))
				f->pc += i.arg;
			break;
		case OP_JCMPZ:
		case OP_JCMPKZ:
		{
			const SqValue& a = R(i.b);
			const SqValue& b = i.op == OP_JCMPKZ ? K(i.c) : R(i.c);
			bool result;
			if (a.m_Type == eType::Integer && b.m_Type == eType::Integer)
			{
				int64_t x = a.m_iValue, y = b.m_iValue;
				switch (i.a)
				{
				case OP_LT: result = x < y; break;
				case OP_LE: result = x <= y; break;
				case OP_GT: result = x > y; break;
				case OP_GE: result = x >= y; break;
				case OP_EQ: result = x == y; break;
				default: result = x != y; break;
				}
			}
			else if (i.a == OP_EQ || i.a == OP_NE)
				result = Equal(a, b) == (i.a == OP_EQ);
			else
			{
				SqValue x = a, y = b;
				int64_t cmp = Compare(x, y);
				result = i.a == OP_LT ? cmp < 0 : (i.a == OP_LE ? cmp <= 0 : (i.a == OP_GT ? cmp > 0 : cmp >= 0));
			}
			if (!result)
				f->pc += i.arg;
			break;
		}
		case OP_NEWTABLE: R(i.a) = SqValue(new CSqTable(m_pShared, static_cast<size_t>(i.arg))); break;
		case OP_NEWARRAY:
		{
			CSqArray* pArray = new CSqArray(m_pShared);
			pArray->m_Values.reserve(static_cast<size_t>(i.arg));
			R(i.a) = SqValue(pArray);
			break;
		}
		case OP_APPEND: R(i.a).As<CSqArray>()->Append(R(i.b)); break;
		case OP_CLOSURE:
		{
			CSqFuncProto* pChild = pProto->m_Functions[i.arg].As<CSqFuncProto>();
			SqValue closure = MakeClosure(pChild, base, f->closure);
			CSqClosure* pNew = closure.As<CSqClosure>();
			for (int32_t d = 0; d < pChild->m_iDefaults; ++d)
				pNew->m_Defaults.push_back(R(i.c + d));
			if (i.b)
			{
				const SqValue& env = R(i.b - 1);
				eType t = env.m_Type;
				if (t != eType::Table && t != eType::Class && t != eType::Instance && t != eType::Array)
					ThrowFormat("cannot bind a %s as environment object", TypeName(t));
				pNew->m_Env = MakeWeakRef(env);
			}
			R(i.a) = std::move(closure);
			break;
		}
		case OP_NEWCLASS:
		{
			SqValue baseClass = i.b ? R(i.b - 1) : SqValue();
			SqValue attrs = i.c ? R(i.c - 1) : SqValue();
			if (!baseClass.IsNull() && baseClass.m_Type != eType::Class)
				ThrowFormat("trying to inherit from a %s", TypeName(baseClass.m_Type));
			CSqClass* pClass = new CSqClass(m_pShared, baseClass.IsNull() ? nullptr : baseClass.As<CSqClass>());
			SqValue cls(pClass);
			pClass->m_Attributes = attrs;
			if (!baseClass.IsNull())
			{
				SqValue hook = baseClass.As<CSqClass>()->m_MetaMethods[MT_INHERITED];
				if (!hook.IsNull())
					Call1(hook, cls, attrs);
			}
			R(i.a) = std::move(cls);
			break;
		}
		case OP_NEWMEMBER:
		{
			SqValue cls = R(i.a), key = R(i.b), value = R(i.c);
			bool isStatic = (i.arg & 1) != 0;
			int attrReg = (i.arg >> 1) - 1;
			SqValue attrs = attrReg >= 0 ? R(attrReg) : SqValue();
			CSqClass* pClass = cls.As<CSqClass>();
			SqValue hook = pClass->m_MetaMethods[MT_NEWMEMBER];
			if (!hook.IsNull())
			{
				Push(hook);
				Push(cls);
				Push(key);
				Push(value);
				Push(attrs);
				Push(SqValue::Bool(isStatic));
				CallValue(hook, 5, false);
				break;
			}
			std::string error;
			if (key.IsNull())
				ThrowText("null cannot be used as index");
			if (!pClass->NewSlot(m_pShared, key, value, isStatic, error))
				ThrowText(error);
			if (attrReg >= 0)
			{
				SqValue old;
				pClass->SetAttributes(key, attrs, old);
			}
			break;
		}
		case OP_FOREACH:
		{
			int32_t pc = f->pc;
			ForEach(i, base, pc);
			f->pc = pc;
			break;
		}
		case OP_YIELD:
		{
			SqValue value;
			if (i.b)
				value = R(i.a);
			CSqGenerator* pGenerator = f->pGenerator;
			if (!pGenerator)
				ThrowText("internal error: yield outside a generator");
			CloseOuters(base);
			int64_t maxStack = pProto->m_iMaxStack;
			pGenerator->m_Stack.resize(static_cast<size_t>(maxStack));
			for (int64_t n = 0; n < maxStack; ++n)
				pGenerator->m_Stack[n] = std::move(m_Stack[base + n]);
			pGenerator->m_iPc = f->pc;
			int64_t frameIndex = static_cast<int64_t>(m_Frames.size()) - 1;
			size_t firstTrap = m_Traps.size();
			while (firstTrap > 0 && m_Traps[firstTrap - 1].frame >= frameIndex)
				--firstTrap;
			pGenerator->m_Traps.assign(m_Traps.begin() + firstTrap, m_Traps.end());
			m_Traps.resize(firstTrap);
			pGenerator->m_State = CSqGenerator::SUSPENDED;
			int64_t target = f->target;
			f->pGenerator = nullptr;
			m_Frames.pop_back();
			if (target >= 0)
				m_Stack[target] = std::move(value);
			return;
		}
		case OP_RESUME:
		{
			SqValue g = R(i.b);
			if (g.m_Type != eType::Generator)
				ThrowFormat("trying to resume a '%s',only genenerator can be resumed", TypeName(g.m_Type));
			SqValue out = ResumeGenerator(g.As<CSqGenerator>());
			R(i.a) = std::move(out);
			break;
		}
		case OP_THROW:
		{
			SqValue error = R(i.a);
			Throw(error);
		}
		case OP_PUSHTRAP:
		{
			tSqTrap trap;
			trap.frame = static_cast<int64_t>(m_Frames.size()) - 1;
			trap.catchPc = f->pc + i.arg;
			trap.catchReg = i.a;
			trap.stackTop = m_iTop;
			m_Traps.push_back(trap);
			break;
		}
		case OP_POPTRAP:
			for (int n = 0; n < i.b && !m_Traps.empty(); ++n)
				m_Traps.pop_back();
			break;
		case OP_GETBASE: R(i.a) = pClosure->m_Base; break;
		case OP_CLOSEOUTERS: CloseOuters(base + i.a); break;
		case OP_GETCALLEE: R(i.a) = f->closure; break;
		case OP_LINE:
			if (!m_pShared->m_DebugHook.IsNull())
				DebugEvent('l', i.arg);
			break;
		default: ThrowText("internal error: bad opcode");
		}
	}
#undef R
#undef K
#undef RELOAD
}

} // namespace Squirrel
