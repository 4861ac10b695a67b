function (role, from, most) {
  // The elements at and below `this` (a document or an element) whose own
  // markup may give them the accessible role `role` (the browser's name of
  // it), in document order: those whose role attribute names a role, and
  // those of the native kinds the browser may give that role. The browser's
  // accessibility then tells each one's role and name. Null where its tree
  // could hold an element of the role outside these or in another order,
  // and so must be asked as a whole: a role not listed here, a subtree of
  // fewer than `from` elements (asked whole at little cost), an element
  // owning others (aria-owns), an element of no kind known here (a custom
  // element may take a role of its own), a shadow root, controls the
  // browser builds inside an element (media controls, date and file
  // fields, a select's parts), an image map, or more than `most`
  // candidates.
  const kinds = {
    button: 'button,input,summary',
    link: 'a,area',
    checkbox: 'input',
    radio: 'input',
    switch: 'input',
    textbox: 'input,textarea,[contenteditable]',
    searchbox: 'input',
    combobox: 'input',
    slider: 'input',
    spinbutton: 'input',
    heading: 'h1,h2,h3,h4,h5,h6',
    list: 'ul,ol,menu,dl',
    listitem: 'li',
    dialog: 'dialog',
    navigation: 'nav',
    main: 'main',
    form: 'form',
    article: 'article',
    region: 'section',
    banner: 'header',
    contentinfo: 'footer',
    complementary: 'aside',
    paragraph: 'p',
  };
  if (typeof role !== 'string' || !Object.prototype.hasOwnProperty.call(kinds, role)) return null;
  const root = this;
  const doc = root.nodeType === 9 ? root : root.ownerDocument;
  if (!doc || root.getElementsByTagName('*').length < from) return null;
  if (doc.querySelector('[aria-owns]')) return null;
  const known =
    'html,head,body,title,meta,link,style,script,noscript,base,template,' +
    'a,abbr,address,area,article,aside,b,bdi,bdo,blockquote,br,button,caption,cite,code,col,colgroup,' +
    'data,dd,del,details,dfn,div,dl,dt,em,fieldset,figcaption,figure,footer,form,' +
    'h1,h2,h3,h4,h5,h6,header,hgroup,hr,i,img,input,ins,kbd,label,legend,li,main,mark,menu,meter,nav,' +
    'ol,optgroup,output,p,picture,pre,progress,q,rp,rt,ruby,s,samp,search,section,small,source,span,' +
    'strong,sub,summary,sup,table,tbody,td,textarea,tfoot,th,thead,time,tr,u,ul,var,wbr,dialog,center,font,' +
    'datalist,option,iframe';
  // An svg picture's own elements take no role of their kind here (its
  // links are `a`); what an svg holds as html is checked as any other.
  const unknown = `:not(${known},svg,svg *:not(foreignObject, foreignObject *))`;
  if (root.querySelector(unknown) || (root.nodeType === 1 && root.matches(unknown))) return null;
  // (video, audio, select and math are not in the list above: a page that
  // has them is asked whole. A frame's document is a tree of its own, which
  // the query of its owner's document does not enter.)
  if (root.querySelector('img[usemap],input[type=file i],input[type=date i],input[type=time i],' +
                         'input[type=datetime-local i],input[type=month i],input[type=week i],' +
                         'input[type=color i],input[type=range i],input[type=number i]'))
    return null;
  const hosts = 'article,aside,blockquote,body,div,footer,h1,h2,h3,h4,h5,h6,header,main,nav,p,section,span';
  for (const host of root.querySelectorAll(hosts)) if (host.shadowRoot) return null;
  if (root.nodeType === 1 && root.matches(hosts) && root.shadowRoot) return null;
  const wanted = kinds[role] + ',[role]';
  const found = [];
  if (root.nodeType === 1 && root.matches(wanted)) found.push(root);
  for (const element of root.querySelectorAll(wanted)) {
    found.push(element);
    if (found.length > most) return null;
  }
  return found.length > most ? null : found;
}
