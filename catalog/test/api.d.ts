// The test API of mendrel-agent: what a test's `script` may use.
//
// A test script is plain, synchronous JavaScript. It has these globals only:
// `app`, `params`, `print` and `console.log` (plus the language's own
// built-ins such as JSON, Math and Date). Every `app.*` call blocks until it
// is done and returns its answer directly: there is no `async`/`await`, no
// promise and no callback. A failed call ends the script: its failure (the
// operation's name, then what went wrong: "click: no element matches ...")
// is the run's failure, and the script stops there, as a timeout stops it:
// no `catch` or `finally` block runs, only the functions registered with
// app.cleanup.
//
// All times are milliseconds, as numbers: { timeout: 3000 }, app.wait(500).
// A text such as "3s" is not a time here (see docs/tests.md §3.3).
//
// Reference: docs/tests.md §3 (the app API), §2 (the Test document).
//
// Its types live in the namespace Mendrel (Mendrel.App, Mendrel.Response,
// ...), so the file type-checks beside the DOM library an editor loads by
// default; only app, params, print and console are global. A jsconfig.json
// that uses it is in docs/tests.md §2.9.

declare namespace Mendrel {
  /** What a selector may match. A plain string is a CSS selector (browser tests). */
  type Selector = string | SelectorObject;

  /**
   * One selector, or a list of 1 to 8 selectors tried in order: the first
   * that matches is used, and a match of a later one is noted in the output
   * ("selector fallback: matched #2 ...").
   */
  type Selectors = Selector | Selector[];

  /** The fields of a selector object; which ones combine is in docs/tests.md §3.2. */
  interface SelectorObject {
    /** ARIA role ("button", "textbox", "link", ...); on the desktop the control type ("edit", "checkbox", ...). */
    role?: string;
    /** Accessible name: exact match first, else a case-insensitive part of it. */
    name?: string;
    /** Visible text: exact match first, else a case-insensitive part of it. */
    text?: string;
    /** A CSS selector (browser tests). */
    css?: string;
    /** An XPath expression (browser tests). */
    xpath?: string;
    /** A CSS selector that also looks inside shadow roots (browser tests). */
    pierce?: string;
    /** The UI Automation id of a control (desktop tests). */
    automationId?: string;
    /** The window class of a control (desktop tests). */
    className?: string;
    /** Text read by OCR from the screen (desktop tests); combines only with window. */
    ocr?: string;
    /** A part of the title of the window to look in (desktop tests). */
    window?: string;
    /** Only within the element this selector matches. */
    within?: SelectorObject;
    /** name or text must match whole (after white space is collapsed), not in part. */
    exact?: boolean;
    /** The frame to look in: a child frame whose title, name or URL contains this text, case ignored (browser tests). */
    frame?: string;
    /** An image template: the name of a PNG among the test's files. Combines only with threshold. */
    image?: string;
    /** How alike a place must be to the image to match it (1: the same). In (0, 1]; default 0.9. */
    threshold?: number;
  }

  /** What find, waitFor and expectVisible answer about the element they found. */
  interface ElementInfo {
    /** The selector that found it (from a list: the one that matched). */
    selector: SelectorObject;
    tag?: string;
    role?: string;
    name?: string;
    text?: string;
    visible?: boolean;
    /** The frame the element lies in, when it is not the main page. */
    frame?: string;
    [more: string]: unknown;
  }

  /** The handle app.secret returns: the value itself never enters the script. */
  interface SecretHandle {
    readonly secret: string;
  }

  /** A text, or a secret's handle. */
  type TextOrSecret = string | SecretHandle;

  interface WaitOptions {
    /** How long to wait, in milliseconds; a non-number counts as none. Default the run's deadline. */
    timeout?: number;
    /** What to wait for: "visible", "attached" (present, visible or not) or "hidden". Default "visible". */
    state?: "visible" | "attached" | "hidden";
  }

  interface PageEventOptions {
    /** How long to wait, in milliseconds. Default the run's deadline. */
    timeout?: number;
  }

  interface ClickOptions {
    /** 1 for a click, 2 for a double click, 3 for a triple click; 0 counts as 1, above 3 as 3. A whole number from 0; default 1. */
    count?: number;
    /** The mouse button. Default "left". */
    button?: "left" | "right" | "middle";
  }

  interface TypeTextOptions {
    /** true: press one key per character instead of inserting the text at once. Default false. */
    keys?: boolean;
  }

  interface ExpectTextOptions extends ExpectOptions {
    /** true: the whole text must equal the expected text; false: contain it. Default false. */
    exact?: boolean;
  }

  interface ExpectOptions {
    /** How long to wait, in milliseconds. From 0; default 10000. */
    timeout?: number;
  }

  interface ExpectValueOptions extends ExpectOptions {
    /** true: the value must contain the expected text (texts only); false: equal it. Default false. */
    contains?: boolean;
  }

  interface ExpectUrlOptions extends ExpectOptions {
    /** true: the URL must equal the expected text; false: contain it. Default false. */
    exact?: boolean;
  }

  interface ExpectImageOptions extends ExpectOptions {
    /**
     * The largest share of the compared pixels that may differ for the
     * pictures to match (0.05: at most 5 % differ); not how alike they are. In [0, 1]; default 0.01.
     */
    threshold?: number;
    /** Parts of the picture that are not compared. */
    ignoreRegions?: ImageRegion[];
  }

  interface RequestOptions {
    /** Header names and their values. */
    headers?: { [name: string]: string };
    /** A text body; not together with json. */
    body?: string;
    /** A value sent as JSON; not together with body. */
    json?: unknown;
    /** true: send the current page's cookies for the address. Default false. */
    cookies?: boolean;
    /** How long to wait for the answer, in milliseconds. From 0; default the time left in the run. */
    timeout?: number;
  }

  interface TableExpectation {
    /** The column headers, in order. */
    headers?: string[];
    /** The rows, in order, each a list of cell texts. */
    rows?: string[][];
    /** At least this many rows. */
    minRows?: number;
    /** One row that must be among the rows. */
    containsRow?: string[];
  }

  interface ImageRegion {
    x: number;
    y: number;
    width: number;
    height: number;
  }

  interface Table {
    headers: string[];
    rows: string[][];
  }

  /** What expectImage answers: how much of the picture differed from the PNG. */
  interface ImageMatch {
    /** mismatchedPixels / totalPixels; at most the threshold. */
    mismatchRatio: number;
    mismatchedPixels: number;
    /** The pixels compared (those outside ignoreRegions). */
    totalPixels: number;
  }

  interface Cookie {
    name: string;
    value: string;
    domain: string;
    path: string;
    expires?: number;
    httpOnly?: boolean;
    secure?: boolean;
    sameSite?: string;
    [more: string]: unknown;
  }

  interface Response {
    url: string;
    method: string;
    status: number;
    ok: boolean;
    headers: { [name: string]: string };
    text: string;
    durationMs: number;
    /** Parses text as JSON. */
    json(): any;
  }

  /** A file for app.upload: a name among the test's files, or one the script makes (at most 1 MiB per upload). */
  type UploadFile = string | { name: string; text: string } | { name: string; base64: string };

  interface DialogAnswer {
    accept: boolean;
    /** The text a prompt gets (with accept: true); never a secret. */
    text?: string;
  }

  interface DismissRule {
    /** A part of the title of the window to dismiss. */
    window: string;
    /** The control to click in it. */
    click?: SelectorObject;
    /** Or the keys to press, such as "Escape" or "Alt+N". */
    press?: string;
  }

  interface PageAnswer {
    index: number;
    url: string;
    title: string;
  }

  interface DialogEvent {
    type: string;
    message: string;
    answer: "accepted" | "dismissed";
  }

  interface ResponseEvent {
    url: string;
    method: string;
    status: number | null;
    durationMs: number;
    failed?: string;
    blocked?: boolean;
  }

  /**
   * One node of the accessibility tree app.snapshot() gives: its role, its
   * name and value when not empty, its children when it has any. The other
   * members stand only where the node has them.
   */
  interface SnapshotNode {
    /** "text" for a text the page shows; "RootWebArea" at the top of a page. */
    role: string;
    name?: string;
    value?: string;
    children?: SnapshotNode[];
    /** Texts such as "true" or "mixed"; left out when not checked. */
    checked?: string;
    disabled?: boolean;
    expanded?: boolean;
    focused?: boolean;
    selected?: boolean;
    /** Browser tests: a link's address. */
    url?: string;
    /** Browser tests: a heading's level. */
    level?: number;
    /** Browser tests. */
    pressed?: string;
    /** Browser tests. */
    required?: boolean;
    /** Browser tests. */
    invalid?: boolean;
    /** Browser tests: the label of the frame the node holds. */
    frame?: string;
    /** Browser tests: why the frame the node holds is not read. */
    blocked?: string;
    /** Desktop tests: the control's automation id. */
    automationId?: string;
  }

  interface DownloadAnswer {
    name: string;
    size: number;
    sha256: string;
    url: string;
    /** The file's text (a PDF's text is extracted). */
    text: string;
  }

  /**
   * The test API. Operations marked "browser tests" or "desktop tests" are
   * refused in the other kind of test, before the run starts when the
   * checker sees them in the script.
   */
  interface App {
    /**
     * Begins a step with this name; the steps are the rows of the run's result.
     * A name that is empty or no text fails the step that was open: "step: a step needs a name".
     */
    step(name: string): void;

    // Finding and waiting
    /** One look, no waiting: the element's description, or null when nothing matches. */
    find(selector: Selectors): ElementInfo | null;
    /**
     * Waits for an element (null when state "hidden" was reached); or for the
     * page's URL to contain a text ({ url }, browser tests; answers the URL);
     * or for a window whose title contains a text ({ window }, desktop tests;
     * answers the title); or for a page, dialog, response or download (browser
     * tests). Without a timeout it waits until the run's deadline.
     */
    waitFor(selector: Selectors, options?: WaitOptions): ElementInfo | null;
    waitFor(target: { url: string }, options?: WaitOptions): string;
    waitFor(target: { window: string }, options?: WaitOptions): string;
    waitFor(target: { page: number | string }, options?: PageEventOptions): PageAnswer;
    waitFor(target: { dialog: string }, options?: PageEventOptions): DialogEvent;
    waitFor(target: { response: string; method?: string }, options?: PageEventOptions): ResponseEvent;
    waitFor(target: { download: string }, options?: PageEventOptions): DownloadAnswer;
    /**
     * Pauses this many milliseconds; the pauses of a run add up to at most 60 s
     * in a local run. The run reads ms as Number(ms): "500" pauses 500 ms, and
     * what is no number, or a negative one, pauses 0 ms.
     */
    wait(ms: number): void;

    // Pointer
    /** Clicks the element; { count: 2 } double-clicks, 3 triple-clicks; button "left" (default), "right" or "middle". */
    click(selector: Selectors, options?: ClickOptions): void;
    /** Drags one element (from) onto another (to). */
    drag(from: Selectors, to: Selectors): void;
    /** Presses the left button at a point: CSS pixels of the viewport, or screen pixels on the desktop. */
    clickAt(x: number, y: number): void;
    /** Moves the pointer onto the element. */
    hover(selector: Selectors): void;
    /** Scrolls an element, or the page with a null selector, by { x, y } pixels. */
    scroll(selector: Selectors | null, by: { x?: number; y?: number }): void;

    // Text and forms
    /** Replaces the field's content; app.secret(name) puts a secret in without the script seeing it. */
    fill(selector: Selectors, value: TextOrSecret): void;
    /** Empties the field. */
    clear(selector: Selectors): void;
    /** Presses a key or a combination where the focus is: "Enter", "Control+A", "Shift+Tab". */
    press(key: string): void;
    /** Types a text where the focus is. */
    typeText(text: TextOrSecret, options?: TypeTextOptions): void;
    /** Gives a file input, or the chooser an element opens, these files ([] clears it). Browser tests. */
    upload(selector: Selectors, files: UploadFile | UploadFile[]): void;
    /**
     * Selects an option, or several, by their text. A number stands for its
     * text: select(sel, 2) selects the option whose text is "2", not the
     * third option.
     */
    select(selector: Selectors, option: string | number | Array<string | number>): void;
    /** Checks (true, the default) or unchecks (false) a checkbox, radio or switch. */
    check(selector: Selectors, checked?: boolean): void;

    // Assertions (a failed one ends the run; softAssert records and goes on)
    /** Fails the step, and with it the run, when condition is falsy: with the message, else "assertion failed". */
    assert(condition: unknown, message?: string): void;
    /**
     * When condition is falsy, records a soft failure (the message, else "soft assertion failed")
     * and goes on; the run fails at its end.
     */
    softAssert(condition: unknown, message?: string): void;
    /** Waits for the element's (or, with null, the page's) text to contain the text; answers the text. */
    expectText(selector: Selectors | null, expected: string, options?: ExpectTextOptions): string;
    /** Waits for a match to be visible; answers its description. */
    expectVisible(selector: Selectors, options?: ExpectOptions): ElementInfo;
    /** Waits until no match is visible (none is there, or none is shown). */
    expectHidden(selector: Selectors, options?: ExpectOptions): void;
    /**
     * Waits for a field's value (a text) or a checkbox's state (a boolean) to be the expected
     * one; answers what matched: the value (secrets masked), or the state.
     */
    expectValue(selector: Selectors, expected: string | boolean, options?: ExpectValueOptions): string | boolean;
    /** Waits for the page's URL to contain the text; answers the URL. Browser tests. */
    expectUrl(expected: string, options?: ExpectUrlOptions): string;
    /** Waits for a visible table that meets the expectation; answers the table read, secrets masked. */
    expectTable(selector: Selectors, expected: TableExpectation, options?: ExpectOptions): Table;
    /**
     * Compares the element's picture (with null, the whole page's or window's) with a PNG among the
     * test's files; answers how much of it differed.
     */
    expectImage(selector: Selectors | null, file: string, options?: ExpectImageOptions): ImageMatch;

    // Reading and evidence
    /** The element's text, or with no selector the whole page's; secrets are masked. */
    readText(selector?: Selectors | null): string;
    /** The table's header texts and rows of cell texts; secrets are masked. */
    readTable(selector: Selectors): Table;
    /** The accessibility tree of what is shown. */
    snapshot(): SnapshotNode;
    /** The cookies of the run's browser. Browser tests. */
    cookies(): Cookie[];
    /**
     * Files a screenshot of the step as evidence ("-shotN" in its name, or the
     * label's); never fails the step. There are no options: the label is taken
     * as String(label), so an object such as { fullPage: true } becomes the
     * label "[object Object]" (a file "...-object-object.png").
     */
    screenshot(label?: string): void;

    // Pages, dialogs, windows
    /** Closes the current page, one the run opened (not page 0). Browser tests. */
    closePage(): void;
    /** How to answer JavaScript dialogs from now on. Browser tests. */
    answerDialogs(answer: DialogAnswer): void;
    /** Rules for windows that pop up unasked. Desktop tests. */
    dismissWindows(rules: DismissRule[]): void;
    /** Opens an address among the test's allowed hosts. Browser tests. */
    navigate(url: string): void;

    // HTTP
    /** An HTTP request through the run's host guard: GET, POST, PUT, PATCH, DELETE or HEAD. */
    request(method: string, url: string, options?: RequestOptions): Response;

    // Secrets and cleanup
    /** The handle of one of the test's secrets, for fill and typeText. */
    secret(name: string): SecretHandle;
    /** A function to run after the script, even when it failed; the last registered runs first. */
    cleanup(fn: () => void): void;
  }
}

/** The test API. */
declare const app: Mendrel.App;

/** The test's parameters, resolved (frozen): --param, then the environment, then the defaults. */
declare const params: { readonly [name: string]: any };

/**
 * Writes its arguments, joined by a space, as one line of the run's output:
 * a text as it is, an error as its name and message ("Error: x"), any other
 * value as JSON.
 */
declare function print(...values: unknown[]): void;

/**
 * console.log is print; no other console method exists in a run. Declared
 * the way the DOM library and Node's types declare it, so the three agree.
 */
interface Console {
  log(...data: any[]): void;
}
declare var console: Console;
