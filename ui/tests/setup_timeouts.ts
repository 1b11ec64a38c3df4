import { configure } from '@testing-library/react';

// findBy… and waitFor give a screen a second by default; the suite runs
// beside whole builds, where a screen that loads through a few promises can
// take longer than that without anything being wrong.
configure({ asyncUtilTimeout: 10_000 });
