// The prelude of every test script. Evaluated as strict global code right
// after the host bound __mdr and __mdr_reg (before the run is known); it
// hides those, builds the frozen test API on them and evaluates to the
// run's start: called once the host has bound __mdr_params, it hides that
// too, defines the frozen params and gives the cleanup runner.
(function (mdr, reg) {
  "use strict";
  delete globalThis.__mdr;
  delete globalThis.__mdr_reg;

  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var BaseError = Error;
  var errorText = Error.prototype.toString;

  function call(op, args) {
    var answer = parse(mdr(op, stringify(args), String(new Error().stack || "")));
    if (answer.err !== undefined) throw new Error(answer.err);
    return answer.ok;
  }

  function fmt(v) {
    if (typeof v === "string") return v;
    if (v === undefined) return "undefined";
    // An error's own members are not enumerable: it prints as the console
    // shows it, "TypeError: x", not as "{}".
    if (v instanceof BaseError) {
      try {
        return String(errorText.call(v));
      } catch (e) {
        // a throwing name or message getter: fall back below
      }
    }
    try {
      var text = stringify(v);
      if (text !== undefined) return text;
    } catch (e) {
      // a cycle or a throwing toJSON: fall back to String below
    }
    return String(v);
  }

  function out() {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) parts.push(fmt(arguments[i]));
    call("print", [parts.join(" ")]);
  }

  function opt(v) {
    return v === undefined ? null : v;
  }

  // A secret handle stays a handle, so the value never enters the script.
  function val(v) {
    if (v !== null && typeof v === "object" && typeof v.secret === "string") return { secret: v.secret };
    if (v === undefined || v === null) return "";
    return String(v);
  }

  function text(v) {
    return v === undefined ? null : String(v);
  }

  function freeze(v) {
    if (v !== null && typeof v === "object") {
      var names = Object.getOwnPropertyNames(v);
      for (var i = 0; i < names.length; i++) freeze(v[names[i]]);
      Object.freeze(v);
    }
    return v;
  }

  var cleanups = [];
  var cleaning = false;

  var app = {
    step: function (name) { call("step", [String(name)]); },
    find: function (sel) { return call("find", [opt(sel)]); },
    waitFor: function (sel, opts) { return call("waitFor", [opt(sel), opt(opts)]); },
    click: function (sel, opts) { call("click", [opt(sel), opt(opts)]); },
    fill: function (sel, value) { call("fill", [opt(sel), val(value)]); },
    clear: function (sel) { call("clear", [opt(sel)]); },
    press: function (key) { call("press", [String(key)]); },
    typeText: function (t, opts) { call("typeText", [val(t), opt(opts)]); },
    readText: function (sel) { return call("readText", [opt(sel)]); },
    readTable: function (sel) { return call("readTable", [opt(sel)]); },
    drag: function (from, to) { call("drag", [opt(from), opt(to)]); },
    clickAt: function (x, y) { call("clickAt", [Number(x), Number(y)]); },
    assert: function (cond, message) { if (!cond) call("assert", [text(message)]); },
    softAssert: function (cond, message) { call("softAssert", [Boolean(cond), text(message)]); },
    expectText: function (sel, expected, opts) { return call("expectText", [opt(sel), opt(expected), opt(opts)]); },
    expectVisible: function (sel, opts) { return call("expectVisible", [opt(sel), opt(opts)]); },
    expectHidden: function (sel, opts) { call("expectHidden", [opt(sel), opt(opts)]); },
    expectValue: function (sel, expected, opts) { return call("expectValue", [opt(sel), opt(expected), opt(opts)]); },
    expectUrl: function (expected, opts) { return call("expectUrl", [opt(expected), opt(opts)]); },
    expectTable: function (sel, expected, opts) { return call("expectTable", [opt(sel), opt(expected), opt(opts)]); },
    expectImage: function (sel, fileRef, opts) { return call("expectImage", [opt(sel), opt(fileRef), opt(opts)]); },
    snapshot: function () { return call("snapshot", []); },
    cookies: function () { return call("cookies", []); },
    closePage: function () { call("closePage", []); },
    answerDialogs: function (answer) { call("answerDialogs", [opt(answer)]); },
    upload: function (sel, files) { call("upload", [opt(sel), opt(files)]); },
    dismissWindows: function (rules) { call("dismissWindows", [opt(rules)]); },
    hover: function (sel) { call("hover", [opt(sel)]); },
    select: function (sel, option) { call("select", [opt(sel), opt(option)]); },
    check: function (sel, checked) { call("check", [opt(sel), opt(checked)]); },
    scroll: function (sel, by) { call("scroll", [opt(sel), opt(by)]); },
    screenshot: function (label) { call("screenshot", [text(label)]); },
    wait: function (ms) { call("wait", [Number(ms)]); },
    navigate: function (url) { call("navigate", [String(url)]); },
    request: function (method, url, opts) {
      var response = call("request", [text(method), text(url), opt(opts)]);
      if (response !== null && typeof response === "object") {
        response.json = function () { return parse(response.text); };
      }
      return response;
    },
    secret: function (name) {
      call("secret", [String(name)]);
      return Object.freeze({ secret: String(name) });
    },
    cleanup: function (fn) {
      if (cleaning) throw new Error("app.cleanup: a cleanup function cannot register another");
      if (typeof fn !== "function") throw new TypeError("app.cleanup takes a function");
      cleanups.push(fn);
      reg();
    }
  };
  Object.freeze(app);

  var console = Object.freeze({ log: out });

  function define(name, value) {
    Object.defineProperty(globalThis, name, { value: value, writable: false, configurable: false, enumerable: true });
  }
  define("app", app);
  define("print", out);
  define("console", console);

  // Runs the cleanup functions, last registered first; every one runs, and
  // the first failure is thrown at the end.
  function runCleanups() {
    cleaning = true;
    var failed = false;
    var first;
    while (cleanups.length > 0) {
      var fn = cleanups.pop();
      try {
        fn();
      } catch (e) {
        if (!failed) {
          failed = true;
          first = e;
        }
      }
    }
    if (failed) throw first;
  }

  var started = false;
  return function () {
    if (started) throw new Error("the run has started already");
    started = true;
    var paramsJson = globalThis.__mdr_params;
    delete globalThis.__mdr_params;
    define("params", freeze(parse(paramsJson)));
    return runCleanups;
  };
})(__mdr, __mdr_reg);
