#!/usr/bin/env python3
"""Drives headless Chromium over its DevTools pipe for the browser checks.

  browse.py --chromium BIN dom [--budget MS] URL
      prints the page's DOM once it has loaded (and, with --budget, once its scripts have had
      that much virtual time)
  browse.py --chromium BIN layout CHECKS.js FRAME...
      lays each page out as FRAME says and runs the checks of CHECKS.js on it (the functions of
      layout.js in scope); one line of findings per frame on standard output, exit 1 when a
      check found something or a frame was not measured
      FRAME: <id>:<width>:<url> for a desktop window that wide, <id>:<width>:mobile:<url> for a
      phone's screen that wide, laid out as the phone's browser does (the page's viewport
      declaration honoured, the screen's pixels twice the page's)

Both first print the Chromium version and, for each page, the font files that each of its
font lists resolved to (standard error for dom, standard output for layout), so that a verdict
reached on another machine can be read against this one's. Chromium sees only the fonts that
scripts/install-deps installs for the pages (FONTS_DIR): a font installed on a machine for
something else never changes a verdict.
"""
import fcntl
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS_DIR = '/usr/share/fonts/truetype/dejavu'
# The files that the pages' sans-serif, monospace and math lists resolve to, from Debian's
# fonts-dejavu-core and fonts-dejavu-extra.
FONT_FILES = ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf', 'DejaVuSans-Oblique.ttf',
              'DejaVuSans-BoldOblique.ttf', 'DejaVuSansMono.ttf', 'DejaVuSansMono-Bold.ttf',
              'DejaVuSansMono-Oblique.ttf', 'DejaVuMathTeXGyre.ttf']
HEADLESS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync']
# How long Chromium may take to answer one command or to send an awaited event.
PATIENCE = 60


def fontconfig_file(folder):
    """The system's font rules, over the install-deps fonts alone."""
    path = os.path.join(folder, 'fonts.conf')
    with open(path, 'w') as f:
        f.write(f'''<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>{FONTS_DIR}</dir>
  <cachedir>{folder}/fontconfig-cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
  <selectfont>
    <acceptfont><glob>{FONTS_DIR}</glob><glob>{FONTS_DIR}/*</glob></acceptfont>
    <rejectfont><glob>*</glob></rejectfont>
  </selectfont>
</fontconfig>
''')
    return path


class Browser:
    def __init__(self, chromium):
        self.folder = tempfile.mkdtemp(prefix='bri-vane-browser-')
        self.env = dict(os.environ, FONTCONFIG_FILE=fontconfig_file(self.folder))
        to_browser, self.commands = os.pipe()
        self.answers, from_browser = os.pipe()

        def pipe_fds():  # Chromium reads commands on descriptor 3 and answers on 4
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser, from_browser)]
            for fd, target in zip(high, (3, 4)):
                os.dup2(fd, target)
                os.set_inheritable(target, True)

        self.process = subprocess.Popen(
            [chromium, *HEADLESS, '--remote-debugging-pipe',
             f'--user-data-dir={self.folder}/profile', 'about:blank'],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, preexec_fn=pipe_fds, close_fds=False)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b''
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.send('Browser.close')
        except (OSError, RuntimeError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.answers)
        shutil.rmtree(self.folder, ignore_errors=True)

    def read_message(self, waiting_for):
        while b'\0' not in self.buffer:
            if not select.select([self.answers], [], [], PATIENCE)[0]:
                raise RuntimeError(f'no answer from Chromium in {PATIENCE} s to {waiting_for}')
            chunk = os.read(self.answers, 1 << 16)
            if not chunk:
                raise RuntimeError('Chromium closed its DevTools pipe')
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b'\0', 1)
        return json.loads(message)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        os.write(self.commands, json.dumps(message).encode() + b'\0')
        while True:
            answer = self.read_message(method)
            if answer.get('id') == self.next_id:
                if 'error' in answer:
                    raise RuntimeError(f'{method}: {answer["error"].get("message")}')
                return answer.get('result', {})
            if 'method' in answer:
                self.events.append(answer)

    def wait_for(self, method, session):
        while True:
            for i, event in enumerate(self.events):
                if event['method'] == method and event.get('sessionId') == session:
                    return self.events.pop(i)
            message = self.read_message(method)
            if 'method' in message:
                self.events.append(message)

    def version(self):
        product = self.send('Browser.getVersion')['product']
        return 'Chromium ' + product.split('/', 1)[-1]

    def open(self, url, width, mobile=False, budget=None):
        """A new tab showing url in a window of the given width; its DevTools session."""
        target = self.send('Target.createTarget', {'url': 'about:blank'})['targetId']
        session = self.send('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
        self.send('Page.enable', session=session)
        self.send('Emulation.setDeviceMetricsOverride', {
            'width': width, 'height': 800, 'screenWidth': width, 'screenHeight': 800,
            'deviceScaleFactor': 2 if mobile else 1, 'mobile': mobile}, session)
        if mobile:
            self.send('Emulation.setTouchEmulationEnabled', {'enabled': True, 'maxTouchPoints': 5},
                      session)
        self.send('Page.navigate', {'url': url}, session)
        if budget:
            # Virtual time runs only while no fetch is pending, so the page's scripts get the
            # budget however slowly their files arrive; then time runs as usual again.
            self.send('Emulation.setVirtualTimePolicy',
                      {'policy': 'pauseIfNetworkFetchesPending', 'budget': budget}, session)
        self.wait_for('Page.loadEventFired', session)
        if budget:
            self.wait_for('Emulation.virtualTimeBudgetExpired', session)
            self.send('Emulation.setVirtualTimePolicy', {'policy': 'advance'}, session)
        self.evaluate('document.fonts.ready.then(() => true)', session)
        return target, session

    def shut(self, target):
        self.send('Target.closeTarget', {'targetId': target})

    def evaluate(self, expression, session):
        result = self.send('Runtime.evaluate', {
            'expression': expression, 'returnByValue': True, 'awaitPromise': True}, session)
        if 'exceptionDetails' in result:
            details = result['exceptionDetails']
            text = details.get('exception', {}).get('description') or details.get('text')
            raise RuntimeError(f'script failed: {text}')
        return result['result'].get('value')

    def fonts(self, session):
        """For each font list the page's text uses, the font files that drew it."""
        # One stretch of text for each list, weight and style in use.
        count = self.evaluate('''(() => {
          const seen = new Set();
          window.__fontProbes = [];
          const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
          while (walk.nextNode()) {
            const text = walk.currentNode;
            if (!text.data.trim() || text.parentElement.closest('script, style, svg')) continue;
            const cs = getComputedStyle(text.parentElement);
            const key = [cs.fontFamily, cs.fontWeight, cs.fontStyle].join('|');
            if (!seen.has(key)) { seen.add(key); window.__fontProbes.push(text); }
          }
          return window.__fontProbes.length;
        })()''', session)
        self.send('DOM.enable', session=session)
        self.send('CSS.enable', session=session)
        self.send('DOM.getDocument', {'depth': 0}, session)
        lists = {}
        for i in range(count):
            probe = self.send('Runtime.evaluate', {'expression': f'window.__fontProbes[{i}]'},
                              session)['result']
            family = self.evaluate(
                f'getComputedStyle(window.__fontProbes[{i}].parentElement).fontFamily', session)
            node = self.send('DOM.requestNode', {'objectId': probe['objectId']}, session)['nodeId']
            used = self.send('CSS.getPlatformFontsForNode', {'nodeId': node}, session)['fonts']
            files = lists.setdefault(family, [])
            for font in used:
                file = self.font_file(font)
                if file not in files:
                    files.append(file)
        self.evaluate('delete window.__fontProbes', session)
        return lists

    def font_file(self, font):
        """The file of a font that Chromium names, as fontconfig finds it."""
        name = font.get('postScriptName')
        query = (['fc-list', f':postscriptname={name}', 'file'] if name else
                 ['fc-match', '-f', '%{file}', font['familyName']])
        try:
            found = subprocess.run(query, env=self.env, capture_output=True, text=True).stdout
        except OSError:
            found = ''
        path = found.split('\n')[0].strip().rstrip(':')
        return path or f'{font["familyName"]} (no file found)'


def font_report(url, lists):
    lines = [f'fonts of {url.removeprefix("file://")}:']
    for family, files in lists.items():
        lines.append(f'  {family} -> ' + ', '.join(sorted(files)))
    return '\n'.join(lines)


def dom(browser, url, budget):
    print(browser.version(), file=sys.stderr)
    target, session = browser.open(url, 1280, budget=budget)
    print(font_report(url, browser.fonts(session)), file=sys.stderr)
    print(browser.evaluate('document.documentElement.outerHTML', session))
    browser.shut(target)
    return 0


def layout(browser, checks_file, frames):
    with open(os.path.join(HERE, 'layout.js')) as f:
        library = f.read()
    with open(checks_file) as f:
        checks = f.read()
    print(browser.version())
    failed = False
    reported = set()
    for frame in frames:
        frame_id, width, rest = frame.split(':', 2)
        mobile = rest.startswith('mobile:')
        url = rest[len('mobile:'):] if mobile else rest
        try:
            target, session = browser.open(url, int(width), mobile)
            if url not in reported:
                reported.add(url)
                print(font_report(url, browser.fonts(session)))
            line = browser.evaluate(
                f'{library}\nreport({json.dumps(frame_id)}, {int(width)}, {json.dumps(mobile)}, ({checks}))',
                session)
            browser.shut(target)
        except RuntimeError as e:
            line = f'{frame_id} not measured: {e}'
            failed = True
        print(line, flush=True)
        failed = failed or 'FOUND' in line
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ['--fonts-present']:
        return 0 if all(os.path.isfile(os.path.join(FONTS_DIR, f)) for f in FONT_FILES) else 1
    if len(argv) < 4 or argv[1] != '--chromium' or argv[3] not in ('dom', 'layout'):
        print(__doc__, file=sys.stderr)
        return 2
    browser = Browser(argv[2])
    try:
        if argv[3] == 'dom':
            args = argv[4:]
            budget = None
            if args[:1] == ['--budget']:
                budget, args = int(args[1]), args[2:]
            return dom(browser, args[0], budget)
        return layout(browser, argv[4], argv[5:])
    except RuntimeError as e:
        print(f'browse.py: {e}', file=sys.stderr)
        return 1
    finally:
        browser.close()


if __name__ == '__main__':
    sys.exit(main(sys.argv))
