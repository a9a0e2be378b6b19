import { describe, expect, it } from 'vitest'
import { Plays } from '../src/site/analytics.js'

const DAY = 86_400_000

describe('the plays an overview keeps', () => {
  it('adds plays in any order and lets the window slide past them', () => {
    const p = new Plays('0', '0')
    // [day, track, listener], the third stored late with an earlier time.
    for (const [day, track, user] of [[1, 'a', 'x'], [3, 'a', 'y'], [2, 'b', 'x'], [3, 'a', 'x'], [5, 'b', 'z']] as const) p.add(day * DAY, track, user)
    const sums = () => [p.total, p.listeners, Object.fromEntries(p.trackPlays), Object.fromEntries(p.trackListeners), [...p.days.keys()].sort()]
    expect(sums()).toEqual([5, 3, { a: 3, b: 2 }, { a: 2, b: 2 }, [1, 2, 3, 5]])
    p.dropBefore(2 * DAY)
    expect(sums()).toEqual([4, 3, { a: 2, b: 2 }, { a: 2, b: 2 }, [2, 3, 5]])
    p.dropBefore(3 * DAY)
    expect(sums()).toEqual([3, 3, { a: 2, b: 1 }, { a: 2, b: 1 }, [3, 5]])
    p.dropBefore(6 * DAY)
    expect(sums()).toEqual([0, 0, {}, {}, []])
  })
})
