// Value operations with the language's semantics: slot access through delegates and
// metamethods, arithmetic, comparison, conversion to text, iteration.
#include <cmath>
#include <cstring>

#include "SqOpcodes.h"
#include "SqVM.h"

namespace Squirrel
{

// Text for floats in ordinary string conversion: "%g" keeps six significant digits, so 1.0f gives
// "1" and 0.1f gives "0.1".
std::string FormatFloat(float value)
{
	char buffer[64];
	snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(value));
	return buffer;
}

// Error-message variant with fourteen significant digits, so a float shows more of its stored
// value: 0.1f prints as 0.10000000149012.
std::string FormatFloatForError(float value)
{
	char buffer[64];
	snprintf(buffer, sizeof(buffer), "%.14g", static_cast<double>(value));
	return buffer;
}

// Weak references read through to their current target, and any other value is returned as is.
// Used wherever a stored value is handed back, so a slot holding a weak reference yields the
// referenced object.
static SqValue Deref(const SqValue& v)
{
	if (v.m_Type == eType::WeakRef)
		return v.As<CSqWeakRef>()->Get();
	return v;
}

// Built-in method table consulted after an object's own slots. Integers, floats and bools share
// one table, as do closures and native closures. Null, user pointers, user data and internal types
// get null, so lookups on them never reach a default delegate.
SqValue CSqVM::DefaultDelegate(const SqValue& value)
{
	switch (value.m_Type)
	{
	case eType::Integer:
	case eType::Float:
	case eType::Bool: return m_pShared->m_NumberDelegate;
	case eType::String: return m_pShared->m_StringDelegate;
	case eType::Table: return m_pShared->m_TableDelegate;
	case eType::Array: return m_pShared->m_ArrayDelegate;
	case eType::Closure:
	case eType::NativeClosure: return m_pShared->m_ClosureDelegate;
	case eType::Generator: return m_pShared->m_GeneratorDelegate;
	case eType::Thread: return m_pShared->m_ThreadDelegate;
	case eType::Class: return m_pShared->m_ClassDelegate;
	case eType::Instance: return m_pShared->m_InstanceDelegate;
	case eType::WeakRef: return m_pShared->m_WeakRefDelegate;
	default: return SqValue();
	}
}

// Tables and user data find metamethods by name in their own delegate only, one level deep;
// instances and classes read the class's per-metamethod array. A metamethod that is present but
// holds null counts as absent in all four cases.
bool CSqVM::GetMetaMethod(const SqValue& obj, eMetaMethod mt, SqValue& method)
{
	switch (obj.m_Type)
	{
	case eType::Table:
	case eType::UserData:
	{
		const SqValue& delegate = obj.m_Type == eType::Table ? obj.As<CSqTable>()->m_Delegate : obj.As<CSqUserData>()->m_Delegate;
		if (delegate.m_Type != eType::Table)
			return false;
		return delegate.As<CSqTable>()->Get(m_pShared->m_MetaNames[mt], method) && !method.IsNull();
	}
	case eType::Instance:
		method = obj.As<CSqInstance>()->Class()->m_MetaMethods[mt];
		return !method.IsNull();
	case eType::Class:
		method = obj.As<CSqClass>()->m_MetaMethods[mt];
		return !method.IsNull();
	default: return false;
	}
}

// Calls a _get; false when it reported "absent" by throwing null.
static bool CallGetter(CSqVM* pVM, const SqValue& method, const SqValue& self, const SqValue& key, SqValue& result)
{
	try
	{
		result = pVM->Call1(method, self, key);
		return true;
	}
	catch (CSqException&)
	{
		// A _get that throws null means "no such key". That empty error is swallowed so the caller
		// can keep searching or report the missing index, while any other error is rethrown.
		if (pVM->m_LastError.IsNull())
			return false;
		throw;
	}
}

// Looks the key up in the table, then recursively through its delegate chain. Each level's _get is
// tried only after everything deeper failed, so getters run from the deepest delegate outward,
// always with the original object as self.
static bool TableLookup(CSqVM* pVM, CSqTable* pTable, const SqValue& self, const SqValue& key, SqValue& result, int depth)
{
	if (pTable->Get(key, result))
		return true;
	// The depth cap stops a lookup on a delegate cycle, such as a table that is its own delegate,
	// instead of letting it recurse forever.
	if (pTable->m_Delegate.m_Type != eType::Table || depth > 64)
		return false;
	CSqTable* pDelegate = pTable->m_Delegate.As<CSqTable>();
	if (TableLookup(pVM, pDelegate, self, key, result, depth + 1))
		return true;
	SqValue getter;
	if (pDelegate->Get(pVM->m_pShared->m_MetaNames[MT_GET], getter) && !getter.IsNull())
		return CallGetter(pVM, getter, self, key, result);
	return false;
}

// Non-raw reads try own slots, then type-specific fallbacks (delegates, _get), then the type's
// default delegate. Raw reads skip every delegate and metamethod. When throwMissing is false, the
// false result is the only sign that the key is absent.
bool CSqVM::Get(const SqValue& obj, const SqValue& key, SqValue& result, bool raw, bool, bool throwMissing)
{
	switch (obj.m_Type)
	{
	case eType::Table:
	{
		CSqTable* pTable = obj.As<CSqTable>();
		if (raw ? pTable->Get(key, result) : TableLookup(this, pTable, obj, key, result, 0))
		{
			result = Deref(result);
			return true;
		}
		break;
	}
	case eType::Array:
		if (key.IsNumber())
		{
			std::vector<SqValue>& values = obj.As<CSqArray>()->m_Values;
			// Float keys are truncated, so a[1.9] reads a[1]. Unlike strings, arrays do not count
			// negative indices from the end; they simply miss.
			int64_t index = key.ToInteger();
			if (index >= 0 && index < static_cast<int64_t>(values.size()))
			{
				result = Deref(values[index]);
				return true;
			}
			if (throwMissing)
				ThrowFormat("the index '%s' does not exist", DescribeForError(key).c_str());
			return false;
		}
		break;
	case eType::String:
		if (key.IsNumber())
		{
			CSqString* pString = obj.As<CSqString>();
			int64_t index = key.ToInteger();
			int64_t length = static_cast<int64_t>(pString->m_uiLength);
			// Negative indices count from the end: for "abc", -1 becomes 2 and yields 99.
			if (index < 0)
				index += length;
			if (index >= 0 && index < length)
			{
				// Bytes are read as signed char, so a byte 0xE9 yields -23 rather than 233.
				result = SqValue::Integer(static_cast<signed char>(pString->Data()[index]));
				return true;
			}
			if (throwMissing)
				ThrowFormat("the index '%s' does not exist", DescribeForError(key).c_str());
			return false;
		}
		break;
	case eType::Instance:
	{
		CSqInstance* pInstance = obj.As<CSqInstance>();
		SqValue slot;
		// The class member table maps a key to a slot number. With FIELD_FLAG set, the remaining
		// bits index the instance's own fields; otherwise they index the class's method list,
		// which all instances share.
		if (pInstance->Class()->m_pMembers->Get(key, slot))
		{
			if (slot.m_iValue & CSqClass::FIELD_FLAG)
				result = Deref(pInstance->m_Fields[slot.m_iValue & ~CSqClass::FIELD_FLAG]);
			else
				result = pInstance->Class()->m_Methods[slot.m_iValue].value;
			return true;
		}
		SqValue getter;
		// _get is consulted only for keys that are not class members. A _get that throws null lets
		// the search continue to the default delegate.
		if (!raw && GetMetaMethod(obj, MT_GET, getter) && CallGetter(this, getter, obj, key, result))
			return true;
		break;
	}
	case eType::Class:
		if (obj.As<CSqClass>()->Get(key, result))
			return true;
		break;
	case eType::UserData:
	{
		const SqValue& delegate = obj.As<CSqUserData>()->m_Delegate;
		if (!raw && delegate.m_Type == eType::Table)
		{
			CSqTable* pDelegate = delegate.As<CSqTable>();
			// Depth starts at 1 because the delegate is already one step away from the user data.
			if (TableLookup(this, pDelegate, obj, key, result, 1))
				return true;
			SqValue getter;
			if (pDelegate->Get(m_pShared->m_MetaNames[MT_GET], getter) && !getter.IsNull() &&
				CallGetter(this, getter, obj, key, result))
				return true;
		}
		break;
	}
	default:
		break;
	}
	// Reached when the type-specific search failed. The inner !raw check means raw reads never
	// find keys in the default delegate, even for tables.
	if (!raw || obj.m_Type == eType::Table)
	{
		SqValue delegate = DefaultDelegate(obj);
		if (delegate.m_Type == eType::Table && !raw && delegate.As<CSqTable>()->Get(key, result))
			return true;
	}
	if (throwMissing)
		ThrowFormat("the index '%s' does not exist", DescribeForError(key).c_str());
	return false;
}

// Write counterpart of TableLookup: the table's own Set first, then the delegate chain, then each
// delegate's _set from the deepest outward. A _set that throws null counts as "not handled".
static bool TableSet(CSqVM* pVM, CSqTable* pTable, const SqValue& self, const SqValue& key, const SqValue& value, int depth)
{
	if (pTable->Set(key, value))
		return true;
	if (pTable->m_Delegate.m_Type != eType::Table || depth > 64)
		return false;
	CSqTable* pDelegate = pTable->m_Delegate.As<CSqTable>();
	if (TableSet(pVM, pDelegate, self, key, value, depth + 1))
		return true;
	SqValue setter;
	if (pDelegate->Get(pVM->m_pShared->m_MetaNames[MT_SET], setter) && !setter.IsNull())
	{
		try
		{
			pVM->Call2(setter, self, key, value);
			return true;
		}
		catch (CSqException&)
		{
			if (pVM->m_LastError.IsNull())
				return false;
			throw;
		}
	}
	return false;
}

// Failure either throws the missing-index error or, with softMissing, returns false. Classes and
// the types without a case always throw, whatever softMissing says.
bool CSqVM::Set(const SqValue& obj, const SqValue& key, const SqValue& value, bool raw, bool softMissing)
{
	switch (obj.m_Type)
	{
	case eType::Table:
		if (raw ? obj.As<CSqTable>()->Set(key, value) : TableSet(this, obj.As<CSqTable>(), obj, key, value, 0))
			return true;
		break;
	case eType::Array:
		if (!key.IsNumber())
			ThrowFormat("indexing %s with %s", TypeName(obj.m_Type), TypeName(key.m_Type));
		{
			std::vector<SqValue>& values = obj.As<CSqArray>()->m_Values;
			int64_t index = key.ToInteger();
			// Arrays never grow here: an index equal to the size, such as 3 for three elements,
			// falls through to the missing-index path.
			if (index >= 0 && index < static_cast<int64_t>(values.size()))
			{
				values[index] = value;
				return true;
			}
		}
		break;
	case eType::Instance:
	{
		CSqInstance* pInstance = obj.As<CSqInstance>();
		SqValue slot;
		// Only fields can be written through an instance. A key naming a method goes on to _set
		// and, without one, fails as missing.
		if (pInstance->Class()->m_pMembers->Get(key, slot) && (slot.m_iValue & CSqClass::FIELD_FLAG))
		{
			pInstance->m_Fields[slot.m_iValue & ~CSqClass::FIELD_FLAG] = value;
			return true;
		}
		SqValue setter;
		if (!raw && GetMetaMethod(obj, MT_SET, setter))
		{
			try
			{
				Call2(setter, obj, key, value);
				return true;
			}
			catch (CSqException&)
			{
				// Same null-throw convention as CallGetter: an empty error falls through to the
				// missing-index handling.
				if (!m_LastError.IsNull())
					throw;
			}
		}
		break;
	}
	case eType::UserData:
	{
		SqValue setter;
		if (!raw && GetMetaMethod(obj, MT_SET, setter))
		{
			try
			{
				Call2(setter, obj, key, value);
				return true;
			}
			catch (CSqException&)
			{
				if (!m_LastError.IsNull())
					throw;
			}
		}
		break;
	}
	case eType::Class: ThrowText("trying to set 'class'");
	default: ThrowFormat("trying to set '%s'", TypeName(obj.m_Type));
	}
	if (softMissing)
		return false;
	ThrowFormat("the index '%s' does not exist", DescribeForError(key).c_str());
}

// Tables route only keys they do not yet hold through _newslot, so overwriting an existing key
// never calls it. Classes report failure through the error text that CSqClass::NewSlot fills. Any
// unsupported target ends in the indexing error.
void CSqVM::NewSlot(const SqValue& obj, const SqValue& key, const SqValue& value, bool isStatic)
{
	// Null keys are rejected up front for tables and classes; other targets get their own handling
	// below.
	if (key.IsNull() && (obj.m_Type == eType::Table || obj.m_Type == eType::Class))
		ThrowText("null cannot be used as index");
	switch (obj.m_Type)
	{
	case eType::Table:
	{
		CSqTable* pTable = obj.As<CSqTable>();
		SqValue method;
		if (!pTable->Find(key) && GetMetaMethod(obj, MT_NEWSLOT, method))
		{
			Call2(method, obj, key, value);
			return;
		}
		pTable->NewSlot(key, value);
		return;
	}
	case eType::Class:
	{
		std::string error;
		if (!obj.As<CSqClass>()->NewSlot(m_pShared, key, value, isStatic, error))
			ThrowText(error);
		return;
	}
	case eType::Instance:
	case eType::UserData:
	{
		SqValue method;
		if (GetMetaMethod(obj, MT_NEWSLOT, method))
		{
			Call2(method, obj, key, value);
			return;
		}
		if (obj.m_Type == eType::Instance)
			ThrowText("class instances do not support the new slot operator");
		break;
	}
	default:
		break;
	}
	ThrowFormat("indexing %s with %s", TypeName(obj.m_Type), TypeName(key.m_Type));
}

// Returns the removed slot's previous value. A table's _delslot, when present, takes over
// completely, even for keys the table holds, and its result is returned instead.
SqValue CSqVM::DeleteSlot(const SqValue& obj, const SqValue& key)
{
	switch (obj.m_Type)
	{
	case eType::Table:
	{
		SqValue method;
		if (GetMetaMethod(obj, MT_DELSLOT, method))
			return Call1(method, obj, key);
		CSqTable* pTable = obj.As<CSqTable>();
		SqValue old;
		if (!pTable->Get(key, old))
			ThrowFormat("the index '%s' does not exist", DescribeForError(key).c_str());
		pTable->Remove(key);
		return old;
	}
	case eType::Instance:
	case eType::UserData:
	{
		SqValue method;
		if (GetMetaMethod(obj, MT_DELSLOT, method))
			return Call1(method, obj, key);
		ThrowFormat("cannot delete a slot from %s", TypeName(obj.m_Type));
	}
	default: ThrowFormat("attempt to delete a slot from a %s", TypeName(obj.m_Type));
	}
}

// Operator symbol for the arithmetic error message. Any opcode other than the first four reports
// as '%'.
static char OpChar(int op)
{
	switch (op)
	{
	case OP_ADD: return '+';
	case OP_SUB: return '-';
	case OP_MUL: return '*';
	case OP_DIV: return '/';
	default: return '%';
	}
}

// Integer pairs stay integers, and any other pair of numbers is computed in float. For example, 1
// + 0.5 converts 1 to 1.0f and yields 1.5. String concatenation and metamethods are tried only
// after that.
SqValue CSqVM::Arith(int op, const SqValue& a, const SqValue& b)
{
	if (a.m_Type == eType::Integer && b.m_Type == eType::Integer)
	{
		// Add, subtract and multiply run in unsigned 64-bit arithmetic, so overflow wraps instead
		// of being undefined: INT64_MAX + 1 gives INT64_MIN.
		uint64_t x = static_cast<uint64_t>(a.m_iValue), y = static_cast<uint64_t>(b.m_iValue);
		switch (op)
		{
		case OP_ADD: return SqValue::Integer(static_cast<int64_t>(x + y));
		case OP_SUB: return SqValue::Integer(static_cast<int64_t>(x - y));
		case OP_MUL: return SqValue::Integer(static_cast<int64_t>(x * y));
		case OP_DIV:
			if (b.m_iValue == 0)
				ThrowText("division by zero");
			// INT64_MIN / -1 would overflow a signed division, so division by -1 is done as
			// wrapping negation. For that case it returns INT64_MIN.
			if (b.m_iValue == -1)
				return SqValue::Integer(static_cast<int64_t>(0 - x));
			return SqValue::Integer(a.m_iValue / b.m_iValue);
		default:
			if (b.m_iValue == 0)
				ThrowText("modulo by zero");
			// x % -1 is always 0, and answering it directly avoids the same INT64_MIN overflow.
			if (b.m_iValue == -1)
				return SqValue::Integer(0);
			// C++ truncating semantics apply: -7 / 2 is -3 and -7 % 2 is -1, the remainder taking
			// the sign of the dividend.
			return SqValue::Integer(a.m_iValue % b.m_iValue);
		}
	}
	if (a.IsNumber() && b.IsNumber())
	{
		float x = a.ToFloat(), y = b.ToFloat();
		switch (op)
		{
		case OP_ADD: return SqValue::Float(x + y);
		case OP_SUB: return SqValue::Float(x - y);
		case OP_MUL: return SqValue::Float(x * y);
		// Float division by zero is not checked and follows IEEE rules, giving an infinity or NaN
		// instead of an error.
		case OP_DIV: return SqValue::Float(x / y);
		default: return SqValue::Float(fmodf(x, y));
		}
	}
	// If either side is a string, both are converted with ToStringValue, which may run _tostring,
	// and then joined. "a" + 1 yields "a1" and 1 + "a" yields "1a".
	if (op == OP_ADD && (a.m_Type == eType::String || b.m_Type == eType::String))
	{
		// string + integer: the number's text needs no string object of its own
		if (a.m_Type == eType::String && b.m_Type == eType::Integer)
		{
			char buffer[32];
			int n = snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(b.m_iValue));
			CSqString* pA = a.As<CSqString>();
			return SqValue(m_pShared->Concat(pA->Data(), pA->m_uiLength, buffer, static_cast<size_t>(n)));
		}
		SqValue x = ToStringValue(a), y = ToStringValue(b);
		CSqString* pX = x.As<CSqString>();
		CSqString* pY = y.As<CSqString>();
		return SqValue(m_pShared->Concat(pX->Data(), pX->m_uiLength, pY->Data(), pY->m_uiLength));
	}
	// Only the left operand's metamethod is tried, and it is called with the right operand as
	// argument. The METHODS lookup relies on OP_ADD through the modulo opcode being consecutive in
	// the listed order.
	if (a.m_Type == eType::Table || a.m_Type == eType::Instance || a.m_Type == eType::UserData)
	{
		static const eMetaMethod METHODS[] = {MT_ADD, MT_SUB, MT_MUL, MT_DIV, MT_MODULO};
		SqValue method;
		if (GetMetaMethod(a, METHODS[op - OP_ADD], method))
			return Call1(method, a, b);
	}
	ThrowFormat("arith op %c on between '%s' and '%s'", OpChar(op), TypeName(a.m_Type), TypeName(b.m_Type));
}

SqValue CSqVM::Bitwise(int op, const SqValue& a, const SqValue& b)
{
	// Integers only, with no metamethods or float conversion, so 1.0 & 1 throws.
	if (a.m_Type != eType::Integer || b.m_Type != eType::Integer)
		ThrowFormat("bitwise op between '%s' and '%s'", TypeName(a.m_Type), TypeName(b.m_Type));
	int64_t x = a.m_iValue, y = b.m_iValue;
	switch (op)
	{
	case OP_BAND: return SqValue::Integer(x & y);
	case OP_BOR: return SqValue::Integer(x | y);
	case OP_BXOR: return SqValue::Integer(x ^ y);
	// Shift counts are masked to 0..63, so 1 << 65 gives 2. The left shift is done unsigned, so
	// bits pushed past the top are dropped without undefined behaviour.
	case OP_SHL: return SqValue::Integer(static_cast<int64_t>(static_cast<uint64_t>(x) << (y & 63)));
	case OP_SHR: return SqValue::Integer(x >> (y & 63));
	// The remaining opcode shifts the bit pattern as unsigned and fills with zeros: -1 shifted by
	// 60 gives 15, while the signed shift above keeps the sign.
	default: return SqValue::Integer(static_cast<int64_t>(static_cast<uint64_t>(x) >> (y & 63)));
	}
}

SqValue CSqVM::Negate(const SqValue& value)
{
	if (value.m_Type == eType::Integer)
		return SqValue::Integer(static_cast<int64_t>(0 - static_cast<uint64_t>(value.m_iValue)));
	if (value.m_Type == eType::Float)
		return SqValue::Float(-value.m_fValue);
	SqValue method;
	if (GetMetaMethod(value, MT_UNM, method))
		return Call0(method, value);
	ThrowFormat("attempt to negate a %s", TypeName(value.m_Type));
}

// Equality never calls metamethods. Same-typed values compare raw payloads, which for objects
// means identity. An integer and a float are compared as floats, so 16777217 == 16777216.0 holds
// because the integer rounds on conversion. Any other mix of types is never equal.
bool CSqVM::Equal(const SqValue& a, const SqValue& b)
{
	if (a.m_Type == b.m_Type)
	{
		if (a.m_Type == eType::Float)
			return a.m_fValue == b.m_fValue;
		return a.m_iValue == b.m_iValue;
	}
	if (a.IsNumber() && b.IsNumber())
		return a.ToFloat() == b.ToFloat();
	return false;
}

// C strcmp as glibc answers it: the difference of the first differing bytes.
static int64_t ByteCompare(const char* pA, const char* pB)
{
	// Bytes are compared unsigned, and the walk stops at the first NUL. So "ab" against "abc"
	// gives 0 - 99 = -99, and content after an embedded NUL is ignored.
	const unsigned char* a = reinterpret_cast<const unsigned char*>(pA);
	const unsigned char* b = reinterpret_cast<const unsigned char*>(pB);
	while (*a && *a == *b)
	{
		++a;
		++b;
	}
	return static_cast<int64_t>(*a) - static_cast<int64_t>(*b);
}

// Three-way float comparison in which an unordered pair, meaning one with a NaN, reports 1.
static int64_t CompareFloats(float x, float y)
{
	if (x < y)
		return -1;
	if (x > y)
		return 1;
	if (x == y)
		return 0;
	return 1;
}

// The result is a negative, zero or positive integer, not only -1/0/1: strings return byte
// differences and _cmp returns its own integer.
int64_t CSqVM::Compare(const SqValue& a, const SqValue& b)
{
	if (a.m_Type == b.m_Type)
	{
		// Identical payloads mean equal for every type but Float. Floats go through CompareFloats,
		// so NaN and 0.0 against -0.0 are judged by value rather than by bits.
		if (a.m_iValue == b.m_iValue && a.m_Type != eType::Float)
			return 0;
		switch (a.m_Type)
		{
		case eType::Integer: return a.m_iValue < b.m_iValue ? -1 : 1;
		case eType::Float: return CompareFloats(a.m_fValue, b.m_fValue);
		case eType::String: return ByteCompare(a.As<CSqString>()->Data(), b.As<CSqString>()->Data());
		case eType::Table:
		case eType::UserData:
		case eType::Instance:
		{
			SqValue method;
			if (GetMetaMethod(a, MT_CMP, method))
			{
				SqValue result = Call1(method, a, b);
				if (result.m_Type != eType::Integer)
					ThrowText("_cmp must return an integer");
				return result.m_iValue;
			}
			break;
		}
		default:
			break;
		}
		// Same-typed values with no ordering or no _cmp are ordered by raw payload, which for heap
		// values is the object address.
		return a.m_iValue < b.m_iValue ? -1 : 1;
	}
	if (a.IsNumber() && b.IsNumber())
		return CompareFloats(a.ToFloat(), b.ToFloat());
	// Null sorts below a value of any other type; every other mix of types throws.
	if (a.IsNull())
		return -1;
	if (b.IsNull())
		return 1;
	ThrowFormat("comparison between '%s' and '%s'", DescribeForError(a).c_str(), DescribeForError(b).c_str());
}

// The copy uses the stored length, so embedded NULs survive.
std::string CSqVM::ToStdString(const SqValue& value)
{
	SqValue s = ToStringValue(value);
	return std::string(s.As<CSqString>()->Data(), s.As<CSqString>()->m_uiLength);
}

SqValue CSqVM::ToStringValue(const SqValue& value)
{
	char buffer[96];
	switch (value.m_Type)
	{
	case eType::String: return value;
	// Integer text falls through to the String(buffer) call at the end.
	case eType::Integer: snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(value.m_iValue)); break;
	case eType::Float: return m_pShared->String(FormatFloat(value.m_fValue));
	case eType::Bool: return m_pShared->String(value.m_bValue ? "true" : "false");
	case eType::Null: return m_pShared->String("null");
	case eType::Table:
	case eType::Instance:
	case eType::UserData:
	{
		SqValue method;
		if (GetMetaMethod(value, MT_TOSTRING, method))
		{
			// A _tostring result is used only when it is a string; anything else falls back to the
			// generic "(type : 0x...)" text.
			SqValue result = Call0(method, value);
			if (result.m_Type == eType::String)
				return result;
		}
		snprintf(buffer, sizeof(buffer), "(%s : 0x%p)", TypeName(value.m_Type), value.m_pPointer);
		break;
	}
	default: snprintf(buffer, sizeof(buffer), "(%s : 0x%p)", TypeName(value.m_Type), value.m_pPointer); break;
	}
	return m_pShared->String(buffer);
}

// _typeof results are returned unchecked, so they need not be strings.
SqValue CSqVM::TypeOf(const SqValue& value)
{
	if (value.m_Type == eType::Table || value.m_Type == eType::Instance || value.m_Type == eType::UserData)
	{
		SqValue method;
		if (GetMetaMethod(value, MT_TYPEOF, method))
			return Call0(method, value);
	}
	return m_pShared->String(TypeName(value.m_Type));
}

SqValue CSqVM::CreateInstance(CSqClass* pClass)
{
	pClass->Lock();
	return SqValue(new CSqInstance(m_pShared, pClass));
}

// Copies are shallow: the array copy shares its element objects, each copy taking a new reference.
// An instance is copied field by field without running a constructor, then _cloned is called on
// the copy with the source as argument.
SqValue CSqVM::Clone(const SqValue& value)
{
	switch (value.m_Type)
	{
	case eType::Table: return SqValue(value.As<CSqTable>()->Clone());
	case eType::Array:
	{
		CSqArray* pCopy = new CSqArray(m_pShared);
		pCopy->m_Values = value.As<CSqArray>()->m_Values;
		return SqValue(pCopy);
	}
	case eType::Instance:
	{
		CSqInstance* pSource = value.As<CSqInstance>();
		SqValue copy = CreateInstance(pSource->Class());
		copy.As<CSqInstance>()->m_Fields = pSource->m_Fields;
		SqValue method;
		if (GetMetaMethod(copy, MT_CLONED, method))
			Call1(method, copy, value);
		return copy;
	}
	default: ThrowFormat("cloning a %s", TypeName(value.m_Type));
	}
}

// Tests own keys only. Tables ignore delegates, and arrays accept 0..size-1. Strings also accept
// negative indices counted from the end. Instances and classes check the class member table, so
// methods count too.
bool CSqVM::In(const SqValue& key, const SqValue& obj)
{
	switch (obj.m_Type)
	{
	case eType::Table: return obj.As<CSqTable>()->Find(key) != nullptr;
	case eType::Array:
		if (!key.IsNumber())
			return false;
		return key.ToInteger() >= 0 && key.ToInteger() < static_cast<int64_t>(obj.As<CSqArray>()->m_Values.size());
	case eType::String:
	{
		if (!key.IsNumber())
			return false;
		int64_t length = static_cast<int64_t>(obj.As<CSqString>()->m_uiLength);
		int64_t index = key.ToInteger();
		if (index < 0)
			index += length;
		return index >= 0 && index < length;
	}
	case eType::Instance: return obj.As<CSqInstance>()->Class()->m_pMembers->Find(key) != nullptr;
	case eType::Class: return obj.As<CSqClass>()->m_pMembers->Find(key) != nullptr;
	default: return false;
	}
}

// Runs one step of a foreach loop. Register b holds the cursor, b+1 receives the key and b+2 the
// value. When the container is exhausted, pc advances by i.arg to leave the loop. A non-integer
// cursor, such as an initial null, starts at 0.
void CSqVM::ForEach(const tSqInstruction& i, int64_t base, int32_t& pc)
{
	// The container is held as a local copy, so it keeps a reference while metamethods or
	// generators run and change the stack.
	SqValue container = m_Stack[base + i.a];
	SqValue state = m_Stack[base + i.b];
	int64_t index = state.m_Type == eType::Integer ? state.m_iValue : 0;
	int64_t keyReg = base + i.b + 1, valueReg = base + i.b + 2;
	switch (container.m_Type)
	{
	case eType::Table:
	{
		CSqTable* pTable = container.As<CSqTable>();
		// The cursor stores one past the node index just visited, so the next step resumes
		// scanning after it: visiting node 4 stores 5.
		int64_t n = pTable->NextOccupied(index);
		if (n < 0)
			break;
		m_Stack[keyReg] = pTable->Nodes()[n].key;
		m_Stack[valueReg] = Deref(pTable->Nodes()[n].value);
		m_Stack[base + i.b].SetInteger(n + 1);
		return;
	}
	case eType::Array:
	{
		std::vector<SqValue>& values = container.As<CSqArray>()->m_Values;
		if (index >= static_cast<int64_t>(values.size()))
			break;
		m_Stack[keyReg].SetInteger(index);
		m_Stack[valueReg] = Deref(values[index]);
		m_Stack[base + i.b].SetInteger(index + 1);
		return;
	}
	case eType::String:
	{
		CSqString* pString = container.As<CSqString>();
		if (index >= static_cast<int64_t>(pString->m_uiLength))
			break;
		m_Stack[keyReg].SetInteger(index);
		m_Stack[valueReg].SetInteger(static_cast<signed char>(pString->Data()[index]));
		m_Stack[base + i.b].SetInteger(index + 1);
		return;
	}
	case eType::Class:
	{
		CSqClass* pClass = container.As<CSqClass>();
		int64_t n = pClass->m_pMembers->NextOccupied(index);
		if (n < 0)
			break;
		SqValue key = pClass->m_pMembers->Nodes()[n].key, value;
		pClass->Get(key, value);
		m_Stack[keyReg] = key;
		m_Stack[valueReg] = value;
		m_Stack[base + i.b].SetInteger(n + 1);
		return;
	}
	case eType::Instance:
	case eType::UserData:
	{
		SqValue method;
		if (!GetMetaMethod(container, MT_NEXTI, method))
			ThrowText("_nexti failed");
		// _nexti receives the previous key, which is null on the first step because the cursor is
		// still null then. A null answer ends the loop.
		SqValue previous = m_Stack[keyReg];
		if (state.IsNull())
			previous.Reset();
		SqValue next = Call1(method, container, previous);
		if (next.IsNull())
			break;
		SqValue value;
		// The value for the returned key is read with an ordinary non-raw lookup, so it may go
		// through _get. Failing to read it is an error.
		if (!Get(container, next, value, false, false, false))
			ThrowText("_nexti returned an invalid idx");
		m_Stack[keyReg] = next;
		m_Stack[valueReg] = value;
		// Here the cursor only marks that iteration has started.
		m_Stack[base + i.b].SetInteger(1);
		return;
	}
	case eType::Generator:
	{
		CSqGenerator* pGenerator = container.As<CSqGenerator>();
		if (pGenerator->m_State == CSqGenerator::DEAD)
			break;
		SqValue value = ResumeGenerator(pGenerator);
		// A generator that finishes during this resume returned rather than yielded, so that value
		// is dropped and the loop ends. The key is the count of values yielded before this one.
		if (pGenerator->m_State == CSqGenerator::DEAD)
			break;
		m_Stack[keyReg].SetInteger(index);
		m_Stack[valueReg] = value;
		m_Stack[base + i.b].SetInteger(index + 1);
		return;
	}
	default: ThrowFormat("cannot iterate %s", TypeName(container.m_Type));
	}
	pc += i.arg;
}

} // namespace Squirrel
