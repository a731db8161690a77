// The menu from the theme's own menu files (www/json/menu.json and
// menu-i18n.json, laid over the router's while the theme is switched in).
(async function () {
  const nav = document.getElementById("menu");
  try {
    const [menu, i18n] = await Promise.all([
      fetch("/json/menu.json").then((r) => r.json()),
      fetch("/json/menu-i18n.json").then((r) => r.json()),
    ]);
    const words = i18n["zh-CN"] || {};
    menu.items.forEach((item, i) => {
      const a = document.createElement("a");
      a.href = "#" + item.id;
      a.textContent = words[item.id] || item.id;
      if (i === 0) a.className = "on";
      nav.appendChild(a);
    });
  } catch (e) {
    nav.textContent = "菜单加载失败";
  }
})();
