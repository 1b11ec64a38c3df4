// The statutory NIS earnings classes: monthly gross earnings in TTD (both
// bounds inclusive) and the fixed weekly contributions of each class.
export interface NisClass {
  name: string;
  from: number;
  to: number | null;
  employeeWeekly: number;
  employerWeekly: number;
}

const row = (name: string, from: number, to: number | null, employeeWeekly: number, employerWeekly: number): NisClass =>
  ({ name, from, to, employeeWeekly, employerWeekly });

export const NIS_CLASSES: readonly NisClass[] = [
  row('I', 867, 1472.99, 14.6, 29.2),
  row('II', 1473, 1949.99, 21.3, 42.6),
  row('III', 1950, 2642.99, 28.6, 57.2),
  row('IV', 2643, 3292.99, 37.0, 74.0),
  row('V', 3293, 4029.99, 45.6, 91.2),
  row('VI', 4030, 4852.99, 55.4, 110.8),
  row('VII', 4853, 5632.99, 65.3, 130.6),
  row('VIII', 5633, 6456.99, 75.3, 150.6),
  row('IX', 6457, 7409.99, 86.4, 172.8),
  row('X', 7410, 8276.99, 97.7, 195.4),
  row('XI', 8277, 9272.99, 109.4, 218.8),
  row('XII', 9273, 10312.99, 122.0, 244.0),
  row('XIII', 10313, 11396.99, 135.3, 270.6),
  row('XIV', 11397, 12652.99, 149.9, 299.8),
  row('XV', 12653, 13599.99, 163.6, 327.2),
  row('XVI', 13600, null, 169.5, 339.0),
];

// The class of a monthly gross: none below the first class; otherwise the
// highest class whose lower bound it reaches, so that an amount between
// one class's upper bound and the next one's lower bound (say 1472.995)
// stays in the lower class instead of falling out of the table.
export function nisClassOf(monthlyGross: number): NisClass | null {
  let found: NisClass | null = null;
  for (const c of NIS_CLASSES) {
    if (monthlyGross >= c.from) found = c;
    else break;
  }
  return found;
}
