/*
 * Hands out runs of fixed-size, max_align_t-aligned slots from one block. Each slot records
 * whether it is in use, and the first slot of a run also holds the run length. m_iLowestFree
 * caches the lowest free slot, so New starts its first-fit search there; it is -1 when the pool is
 * full. The block can only be resized while nothing is allocated. PagedMemoryPool is a separate
 * bump allocator that only moves forward until Initialise is called again.
 */
#include "Engine/VantorPool.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "Engine/VantorLog.h"

namespace Vantor3D
{

Pool::~Pool()
{
	Clear();
}

bool Pool::Initialise(size_t slotSize, size_t count)
{
	Clear();
	if (slotSize == 0 || count == 0)
		return false;
	// Keep every slot suitably aligned for any object.
	slotSize = (slotSize + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
	// slotSize is now a multiple of the alignment (20 becomes 32 when the alignment is 16), so the
	// total passed to aligned_alloc is a multiple too.
	m_pBlock = static_cast<uint8_t*>(aligned_alloc(alignof(std::max_align_t), slotSize * count));
	if (!m_pBlock)
		return false;
	m_uSlotSize = slotSize;
	m_uCapacity = count;
	m_Slots.assign(count, tSlot{0, 0});
	m_iLowestFree = 0;
	return true;
}

void* Pool::New(size_t size)
{
	if (!m_pBlock || m_iLowestFree < 0)
		return nullptr;
	// A size of 0 still takes one slot, and 100 bytes with 32-byte slots needs 4. The run length
	// is kept in 16 bits, so longer runs are refused.
	size_t uRun = size ? (size + m_uSlotSize - 1) / m_uSlotSize : 1;
	if (uRun > UINT16_MAX)
		return nullptr;
	for (size_t i = static_cast<size_t>(m_iLowestFree); i + uRun <= m_uCapacity; ++i)
	{
		size_t uFree = 0;
		while (uFree < uRun && !m_Slots[i + uFree].m_usInUse)
			++uFree;
		// A used slot lies inside the window, so no run starting before it can fit; the search
		// skips past it.
		if (uFree < uRun)
		{
			i += uFree;
			continue;
		}
		for (size_t j = 0; j < uRun; ++j)
			m_Slots[i + j].m_usInUse = 1;
		m_Slots[i].m_usRunLength = static_cast<uint16_t>(uRun);
		m_uUsed += uRun;
		// The cache only moves when the run began at the cached slot. It moves to the next free
		// slot after the run, or to -1 if there is none.
		if (static_cast<size_t>(m_iLowestFree) == i)
		{
			size_t k = i + uRun;
			while (k < m_uCapacity && m_Slots[k].m_usInUse)
				++k;
			m_iLowestFree = k < m_uCapacity ? static_cast<ptrdiff_t>(k) : -1;
		}
		return m_pBlock + i * m_uSlotSize;
	}
	return nullptr;
}

bool Pool::Exists(const void* p) const
{
	const uint8_t* pByte = static_cast<const uint8_t*>(p);
	if (!m_pBlock || pByte < m_pBlock || pByte >= m_pBlock + m_uSlotSize * m_uCapacity)
		return false;
	return (pByte - m_pBlock) % m_uSlotSize == 0;
}

void Pool::Delete(void* p)
{
	VASSERT(Exists(p));
	if (!Exists(p))
		return;
	size_t uIndex = IndexOf(p);
	size_t uRun = m_Slots[uIndex].m_usRunLength;
	// A pointer into a slot that does not start a live run has run length 0 and is ignored.
	if (!m_Slots[uIndex].m_usInUse || uRun == 0)
		return;
	for (size_t j = 0; j < uRun && uIndex + j < m_uCapacity; ++j)
		m_Slots[uIndex + j].m_usInUse = 0;
	m_Slots[uIndex].m_usRunLength = 0;
	if (m_iLowestFree == -1 || m_iLowestFree > static_cast<ptrdiff_t>(uIndex))
		m_iLowestFree = static_cast<ptrdiff_t>(uIndex);
	m_uUsed -= uRun;
}

size_t Pool::IndexOf(const void* p) const
{
	return static_cast<size_t>(static_cast<const uint8_t*>(p) - m_pBlock) / m_uSlotSize;
}

void* Pool::GetAt(size_t index) const
{
	return index < m_uCapacity ? m_pBlock + index * m_uSlotSize : nullptr;
}

bool Pool::IsUsedAt(size_t index) const
{
	return index < m_uCapacity && m_Slots[index].m_usInUse;
}

bool Pool::Grow()
{
	// Doubles the capacity, starting from 16. Like Resize, it fails while any slot is in use and
	// discards the old block.
	return Resize(m_uCapacity ? m_uCapacity * 2 : 16);
}

bool Pool::Reserve(size_t count)
{
	return count <= m_uCapacity || Resize(count);
}

bool Pool::Resize(size_t count)
{
	if (m_uUsed != 0 || m_uSlotSize == 0)
		return false;
	return Initialise(m_uSlotSize, count);
}

void Pool::Flush()
{
	for (tSlot& slot : m_Slots)
		slot = tSlot{0, 0};
	m_uUsed = 0;
	m_iLowestFree = m_uCapacity ? 0 : -1;
}

void Pool::Clear()
{
	free(m_pBlock);
	m_pBlock = nullptr;
	m_Slots.clear();
	m_uCapacity = 0;
	m_uUsed = 0;
	m_iLowestFree = -1;
}

void Pool::Move(Pool* target)
{
	if (target == this)
		return;
	target->Clear();
	// Takes the block and all slot state; this pool is left empty with slot size 0, so it cannot
	// Resize until it is initialised again.
	target->m_uSlotSize = std::exchange(m_uSlotSize, 0);
	target->m_uCapacity = std::exchange(m_uCapacity, 0);
	target->m_uUsed = std::exchange(m_uUsed, 0);
	target->m_Slots = std::move(m_Slots);
	m_Slots.clear();
	target->m_pBlock = std::exchange(m_pBlock, nullptr);
	target->m_iLowestFree = std::exchange(m_iLowestFree, -1);
}

// ---- PagedMemoryPool ----

PagedMemoryPool::~PagedMemoryPool()
{
	free(m_pMemory);
}

bool PagedMemoryPool::Initialise(size_t size)
{
	free(m_pMemory);
	m_pMemory = static_cast<uint8_t*>(malloc(size ? size : 1));
	m_uSize = m_pMemory ? size : 0;
	m_uUsed = 0;
	return m_pMemory != nullptr;
}

void* PagedMemoryPool::Alloc(size_t size)
{
	// Rounds the offset up to 16, so m_uUsed 20 starts at 32. The checks use subtraction so that
	// uStart + size cannot overflow.
	size_t uStart = (m_uUsed + 15) & ~size_t(15);
	if (!m_pMemory || uStart > m_uSize || size > m_uSize - uStart)
		return nullptr;
	m_uUsed = uStart + size;
	return m_pMemory + uStart;
}

} // namespace Vantor3D
