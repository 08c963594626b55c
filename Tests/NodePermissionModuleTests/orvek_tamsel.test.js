// The Node permission module, loaded into Node. Each check runs in a fresh Node process whose
// permission store is a file in a folder of its own (ORVEK_APP_SUPPORT_PATH), as the shell's
// process would see it.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const modulePath = process.env.ORVEK_TAMSEL_MODULE;

// Runs `body` (script text with `m`, the module, and `store(object)`, which rewrites the store
// file) in a fresh Node process over the given store file; its JSON result.
function inFreshProcess(storeFile, body) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'orvek-tamsel-'));
  try {
    if (storeFile !== undefined)
      fs.writeFileSync(path.join(folder, 'permissions.json'), JSON.stringify(storeFile));
    const script = `
      const fs = require('node:fs');
      const store = (object) => fs.writeFileSync(${JSON.stringify(path.join(folder, 'permissions.json'))}, JSON.stringify(object));
      const m = require(${JSON.stringify(modulePath)});
      const result = (() => { ${body} })();
      process.stdout.write(JSON.stringify(result));
    `;
    const run = spawnSync(process.execPath, ['-e', script], {
      env: { ...process.env, ORVEK_APP_SUPPORT_PATH: folder },
      encoding: 'utf8',
    });
    assert.strictEqual(run.status, 0, run.stderr);
    return { result: JSON.parse(run.stdout), storeAfter: readStore(folder) };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

function readStore(folder) {
  try {
    return JSON.parse(fs.readFileSync(path.join(folder, 'permissions.json'), 'utf8'));
  } catch {
    return undefined;
  }
}

test('exports exactly the five methods, in order', () => {
  const { result } = inFreshProcess(undefined, `
    return Object.getOwnPropertyNames(m).map((name) => {
      const d = Object.getOwnPropertyDescriptor(m, name);
      return [name, typeof d.value, d.writable, d.enumerable, d.configurable];
    });
  `);
  assert.deepStrictEqual(result, [
    ['microphoneStatus', 'function', false, false, false],
    ['screenStatus', 'function', false, false, false],
    ['requestScreen', 'function', false, false, false],
    ['accessibilityStatus', 'function', false, false, false],
    ['requestAccessibility', 'function', false, false, false],
  ]);
});

test('every method ignores its arguments', () => {
  const { result } = inFreshProcess({ screenRecording: { database: 1 } }, `
    return [
      m.microphoneStatus('anything', 1), m.microphoneStatus(),
      m.screenStatus({}, null), m.screenStatus(),
      m.accessibilityStatus([1]), m.accessibilityStatus(),
      m.requestScreen('x'), m.requestAccessibility(undefined, 2),
    ];
  `);
  assert.deepStrictEqual(result, ['granted', 'granted', false, false, true, true, false, true]);
});

test('the microphone word follows the database, then the audio status', () => {
  const cases = [
    [{}, 'granted'],
    [{ microphone: { database: 0, status: 'denied' } }, 'granted'],
    [{ microphone: { database: 1, status: 'granted' } }, 'denied'],
    [{ microphone: { database: 2, status: 'not-determined' } }, 'not-determined'],
    [{ microphone: { database: -1, status: 'restricted' } }, 'restricted'],
    [{ microphone: { database: 5, status: 'denied' } }, 'denied'],
    [{ microphone: { database: 2, status: 'granted' } }, 'granted'],
    [{ microphone: { database: 2, status: 'Granted' } }, 'unknown'],
    [{ databaseAvailable: false, microphone: { database: 1, status: 'granted' } }, 'granted'],
    [{ databaseAvailable: false, microphone: { database: 0, status: 'not-determined' } }, 'not-determined'],
    [{ databaseAvailable: false, microphone: { database: 0, status: 'restricted' } }, 'restricted'],
    [{ databaseAvailable: false, microphone: { database: 0, status: 'denied' } }, 'denied'],
    [{ databaseAvailable: false, microphone: { database: 0, status: 'unheard-of' } }, 'unknown'],
  ];
  for (const [store, word] of cases) {
    const { result } = inFreshProcess(store, 'return m.microphoneStatus();');
    assert.strictEqual(result, word, JSON.stringify(store));
  }
});

// The database is looked for on the first call only: one that goes missing later is still asked,
// one missing at first stays missing.
test('the database is looked up once per process', () => {
  const { result: appeared } = inFreshProcess({ databaseAvailable: true, microphone: { database: 0 } }, `
    const first = m.microphoneStatus();
    store({ databaseAvailable: false, microphone: { database: 1, status: 'granted' } });
    return [first, m.microphoneStatus()];
  `);
  assert.deepStrictEqual(appeared, ['granted', 'denied']);
  const { result: missing } = inFreshProcess({ databaseAvailable: false, microphone: { database: 1 } }, `
    const first = m.microphoneStatus();
    store({ databaseAvailable: true, microphone: { database: 1, status: 'granted' } });
    return [first, m.microphoneStatus()];
  `);
  assert.deepStrictEqual(missing, ['granted', 'granted']);
});

test('screen and accessibility states come from the store; requests record the prompt', () => {
  const { result, storeAfter } = inFreshProcess({
    screenRecording: { database: 2, request: 'grant' },
    accessibility: { database: 2, request: 'deny' },
  }, `
    return [m.screenStatus(), m.accessibilityStatus(), m.requestScreen(), m.requestAccessibility(),
      m.screenStatus(), m.accessibilityStatus()];
  `);
  // A request answers with the grant as it stood; the scripted decision lands in the store.
  assert.deepStrictEqual(result, [false, false, false, false, true, false]);
  assert.strictEqual(storeAfter.screenRecording.database, 0);
  assert.strictEqual(storeAfter.accessibility.database, 1);
});
