// The trending engine orders a trend's points by data date, and the period a panel's header
// names (the newest import) need not be the latest of them: an older export imported last is
// placed before the periods it predates. A panel reads each trend as of its own period, so
// every figure it shows describes that period: the points up to and including its point.
// A trend that does not carry the period at all is read whole.

export function pointsAsOf(points, periodId) {
  const index = points.findIndex((point) => point.period_id === periodId);
  return index < 0 ? points : points.slice(0, index + 1);
}

// The same for the movements from one period to the next: those that end at or before the
// period; none when it is the earliest.
export function movementsAsOf(movements, periodId) {
  const index = movements.findIndex((movement) => movement.to_period_id === periodId);
  if (index >= 0) return movements.slice(0, index + 1);
  return movements.some((movement) => movement.from_period_id === periodId) ? [] : movements;
}
